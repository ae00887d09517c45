// The sample sites: a web server on 127.0.0.1 that serves pages in the layout
// of each of the four novel sites, the 多玩 search, the two book shops'
// searches, the notice page, the counter image and the forums, so the program
// can be tried without a network.
//
// Addresses (origin = "http://127.0.0.1:PORT"):
//   /duowan/...    多玩 (UTF-8): include/finish/all_N.html, include/finish/cK_N.html,
//                  book/NUM/index.html, book/NUM/CH.html, pics/NUM_CH_K.png
//   /search/search.jsp?searchstr=KEYWORD   the 多玩 search (UTF-8)
//   /yuedu/...     小说阅读网 (GBK): ch/all/all.html, ch/all/K.html, ch/all/K/N.html,
//                  partlist/NUM/, novel/NUM/CH.html
//   /yanqing/...   言情小说吧 (GBK): list.php?page=N, love/NUM/index.html, love/NUM/CH.html, bbs/
//   /feiku/...     飞库 (GBK): Book/ShowBookOver.aspx, Book/ShowBookList.aspx?nclassid=K&page=N,
//                  book/NUM/Index.html, FOLDER/NUM/List.shtm, FOLDER/NUM/CH.shtm, pic/NUM_CH_K.png
//   /shop1/search/search.asp?...&searchKind=name|author&...&searchWord=KW   the 卓越 search (GBK)
//   /shop2/league/leagueref.asp?from=CODE&backurl=URL   the 当当 gateway: redirects to URL on this server
//   /shop2/search.aspx?key=KW   the 当当 search (GBK)
//   /notice/msg.htm, /counter/cf.aspx?username=..., /forum/
//   /moxiang/..., /tingyu/...   墨香书院 (UTF-8) and 听雨文库 (GBK), the two sites the
//                  program reads through rule files only (see demo/demo_rule_pages.h)
// Anything else is a 404.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace qb {

struct Settings;

class DemoSites final {
 public:
  // The port the program asks for first: QUILLBAY_DEMO_PORT when set, else 47613.
  static int PreferredPort();

  // Binds `preferredPort` when it is free (0: any free port) and serves from a
  // thread of its own before it returns. Throws std::runtime_error when no
  // port can be bound.
  explicit DemoSites(int preferredPort = 0);
  // Stops the server and waits for its thread.
  ~DemoSites();
  DemoSites(const DemoSites&) = delete;
  DemoSites& operator=(const DemoSites&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT" + path.
  std::string Url(std::string_view path) const;

  // Points every site and service address at this server, the book shops
  // too, and gives the shops the demo's affiliate values.
  void Apply(Settings& s) const;

  // Writes the bundled rule files of 墨香书院 and 听雨文库 (moxiang.json,
  // tingyu.json) into `folder`, made when missing, with their base on this
  // server; each is replaced whole, and no other file there is touched.
  // Gives "" or what went wrong.
  std::string WriteRuleFiles(const std::filesystem::path& folder) const;

  // Counter images served so far.
  unsigned CounterHits() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qb
