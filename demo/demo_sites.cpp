#include "demo/demo_sites.h"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/gbk.h"
#include "base/settings.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "demo/demo_catalog.h"
#include "demo/demo_pages.h"
#include "demo/demo_rule_files.h"
#include "demo/demo_rule_pages.h"
#include "demo/png.h"

namespace qb {
namespace {

using httplib::Request;

// The affiliate values the shops get in demo mode.
constexpr const char* kDemoAffiliate = "quillbay-demo";
using httplib::Response;

// Group 0 is the whole match, so the first number is group 1. The patterns admit digits only, so
// -1 cannot come from a real number; a group that took no part in the match is empty and gives -1
// too.
int Number(const Request& req, size_t i) {
  try {
    return std::stoi(req.matches[i].str());
  } catch (const std::exception&) {
    return -1;  // too long to be a page or book number: no such page
  }
}

// The fallback stands in for a missing parameter only. One that is there but does not start with a
// number gives -1, so "page=abc" is not taken for page 1.
int Param(const Request& req, const char* name, int fallback) {
  if (!req.has_param(name)) return fallback;
  try {
    return std::stoi(req.get_param_value(name));
  } catch (const std::exception&) {
    return -1;
  }
}

void NotFound(Response& res) {
  res.status = 404;
  res.set_content("<html><body>404 Not Found</body></html>", "text/html");
}

void Utf8Page(Response& res, const demo::MaybePage& page) {
  if (!page) return NotFound(res);
  res.set_content(*page, "text/html; charset=utf-8");
}

// The conversion and the charset in the header belong together: changing one without the other
// garbles the Chinese text.
void GbkPage(Response& res, const demo::MaybePage& page) {
  if (!page) return NotFound(res);
  res.set_content(Utf8ToGbk(*page), "text/html; charset=gbk");
}

void Png(Response& res, std::string bytes) {
  // 86400 seconds is one day. Keeping a picture that long does no harm, because its seed and size
  // follow from the numbers in its address.
  res.set_header("Cache-Control", "max-age=86400");
  res.set_content(std::move(bytes), "image/png");
}

// A picture of a book (chapter 0 is its cover); nothing for unknown books.
void BookPicture(Response& res, int site, int number, int chapter, int k) {
  const auto book = demo::BookByNumber(site, number);
  if (!book || chapter < 0 || chapter > book->chapters || k < 1 || k > 2) return NotFound(res);
  // Book 12, chapter 5, picture 2 gives 12000 + 15 + 2 = 12017. The step of 3 per chapter leaves
  // room for k = 1 and 2, so no two pictures of one book share a seed.
  const auto seed = static_cast<uint32_t>(number * 1000 + chapter * 3 + k);
  // Covers are upright, 120 x 160; chapter pictures are wide, 320 x 200.
  Png(res, demo::LandscapePng(chapter == 0 ? 120 : 320, chapter == 0 ? 160 : 200, seed));
}

}  // namespace

struct DemoSites::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Still empty while the routes are registered. Handlers read it at request time, and it does not
  // change after the thread has started.
  std::string origin;
  // Atomic because the server runs handlers on several worker threads while CounterHits() reads
  // from another.
  std::atomic<unsigned> counterHits{0};

  void AddDuowan(const std::string& at) {
    server.Get(at + "/?", [this](const Request&, Response& res) { Utf8Page(res, demo::DuowanHomePage(origin)); });
    server.Get(at + R"(/include/finish/all_(\d+)\.html)", [this](const Request& req, Response& res) {
      Utf8Page(res, demo::DuowanListPage(origin, 0, Number(req, 1)));
    });
    server.Get(at + R"(/include/finish/c(\d+)_(\d+)\.html)", [this](const Request& req, Response& res) {
      const int category = Number(req, 1);
      Utf8Page(res, category < 1 ? std::nullopt : demo::DuowanListPage(origin, category, Number(req, 2)));
    });
    server.Get(at + R"(/book/(\d+)/(index\.html)?)", [this](const Request& req, Response& res) {
      Utf8Page(res, demo::DuowanBookPage(origin, Number(req, 1)));
    });
    server.Get(at + R"(/book/(\d+)/(\d+)\.html)", [this](const Request& req, Response& res) {
      Utf8Page(res, demo::DuowanChapterPage(origin, Number(req, 1), Number(req, 2)));
    });
    server.Get(at + R"(/pics/(\d+)_(\d+)_(\d+)\.png)", [](const Request& req, Response& res) {
      const int chapter = Number(req, 2);
      const auto book = demo::BookByNumber(1, Number(req, 1));
      // Only the pictures the chapter pages show.
      if (!book || chapter < 1 || Number(req, 3) > demo::ChapterPictures(*book, chapter)) return NotFound(res);
      BookPicture(res, 1, book->number, chapter, Number(req, 3));
    });
    server.Get("/search/search.jsp", [this](const Request& req, Response& res) {
      // cpp-httplib has already decoded the %XX escapes: the keyword is UTF-8.
      Utf8Page(res, demo::DuowanSearchPage(origin, req.get_param_value("searchstr")));
    });
  }

  void AddYuedu(const std::string& at) {
    server.Get(at + "/ch/all/all.html",
               [](const Request&, Response& res) { GbkPage(res, demo::YueduCategoryPage()); });
    server.Get(at + R"(/ch/all/(\d+)\.html)", [this](const Request& req, Response& res) {
      GbkPage(res, demo::YueduListPage(origin, Number(req, 1), 1));
    });
    server.Get(at + R"(/ch/all/(\d+)/(\d+)\.html)", [this](const Request& req, Response& res) {
      const int page = Number(req, 2);
      GbkPage(res, page < 2 ? std::nullopt : demo::YueduListPage(origin, Number(req, 1), page));
    });
    server.Get(at + R"(/(partlist/(\d+)/?|novel/(\d+)\.html))", [this](const Request& req, Response& res) {
      const int number = req.matches[2].matched ? Number(req, 2) : Number(req, 3);
      GbkPage(res, demo::YueduBookPage(origin, number));
    });
    server.Get(at + R"(/novel/(\d+)/(\d+)\.html)", [this](const Request& req, Response& res) {
      GbkPage(res, demo::YueduChapterPage(origin, Number(req, 1), Number(req, 2)));
    });
    server.Get(at + "/ad.htm", [](const Request&, Response& res) {
      GbkPage(res, std::string("<html><body style=\"margin:0\"><b>小说阅读网</b> 示例广告位</body></html>"));
    });
  }

  void AddYanqing(const std::string& at) {
    server.Get(at + "/list.php", [this](const Request& req, Response& res) {
      GbkPage(res, demo::YanqingListPage(origin, Param(req, "page", 1)));
    });
    server.Get(at + R"(/love/(\d+)/(index\.html)?)", [this](const Request& req, Response& res) {
      GbkPage(res, demo::YanqingBookPage(origin, Number(req, 1)));
    });
    server.Get(at + R"(/love/(\d+)/(\d+)\.html)", [this](const Request& req, Response& res) {
      GbkPage(res, demo::YanqingChapterPage(origin, Number(req, 1), Number(req, 2)));
    });
    server.Get(at + "/bbs/?", [](const Request&, Response& res) { GbkPage(res, demo::YanqingForumPage()); });
  }

  void AddFeiku(const std::string& at) {
    server.Get(at + "/Book/ShowBookOver.aspx",
               [](const Request&, Response& res) { GbkPage(res, demo::FeikuCategoryPage()); });
    server.Get(at + "/Book/ShowBookList.aspx", [](const Request& req, Response& res) {
      GbkPage(res, demo::FeikuListPage(Param(req, "nclassid", -1), Param(req, "page", 1)));
    });
    server.Get(at + R"(/book/(\d+)/Index\.html)",
               [](const Request& req, Response& res) { GbkPage(res, demo::FeikuIntroPage(Number(req, 1))); });
    server.Get(at + R"(/([a-z]+)/(\d+)/List\.shtm)", [](const Request& req, Response& res) {
      GbkPage(res, demo::FeikuContentsPage(req.matches[1].str(), Number(req, 2)));
    });
    server.Get(at + R"(/([a-z]+)/(\d+)/(\d+)\.shtm)", [](const Request& req, Response& res) {
      GbkPage(res, demo::FeikuChapterPage(req.matches[1].str(), Number(req, 2), Number(req, 3)));
    });
    server.Get(at + R"(/pic/(\d+)_(\d+)_(\d+)\.png)", [](const Request& req, Response& res) {
      const int chapter = Number(req, 2);
      const auto book = demo::BookByNumber(4, Number(req, 1));
      if (!book || (chapter > 0 && Number(req, 3) > demo::ChapterPictures(*book, chapter))) return NotFound(res);
      BookPicture(res, 4, book->number, chapter, Number(req, 3));
    });
  }

  // The book shops. Keywords come as %XX escapes of their GBK bytes.
  void AddShops() {
    server.Get("/shop1/search/search.asp", [](const Request& req, Response& res) {
      const bool byAuthor = req.get_param_value("searchKind") == "author";
      GbkPage(res, demo::ShopSearchPage(1, GbkToUtf8(req.get_param_value("searchWord")), byAuthor));
    });
    // The affiliate gateway sends the browser on to its "backurl=": the rest
    // of the address as it came, "?key=" and all. cpp-httplib answers 400 to
    // a request line whose target holds a second "?" before any handler runs
    // (it has set the target by then), so the gateway also answers from the
    // error handler.
    server.Get(std::string(kGateway), [this](const Request& req, Response& res) { Gateway(req, res); });
    server.set_error_handler(httplib::Server::HandlerWithResponse([this](const Request& req, Response& res) {
      if (res.status != 400 || !req.target.starts_with(std::string(kGateway) + "?"))
        return httplib::Server::HandlerResponse::Unhandled;
      Gateway(req, res);
      return httplib::Server::HandlerResponse::Handled;
    }));
    server.Get("/shop2/search.aspx", [](const Request& req, Response& res) {
      GbkPage(res, demo::ShopSearchPage(2, GbkToUtf8(req.get_param_value("key")), false));
    });
  }

  static constexpr std::string_view kGateway = "/shop2/league/leagueref.asp";
  // Only to this server: the demo never sends the browser off the loopback.
  void Gateway(const Request& req, Response& res) const {
    constexpr std::string_view kBack = "backurl=";
    const size_t at = req.target.find(kBack);
    const std::string back = at == std::string::npos ? std::string() : req.target.substr(at + kBack.size());
    if (!back.starts_with(origin + "/")) return NotFound(res);
    res.set_redirect(back);
  }

  // 墨香书院 and 听雨文库: read by the program through their rule files only.
  void AddMoxiang() {
    server.Get("/moxiang/?", [](const Request&, Response& res) { res.set_redirect("/moxiang/sort/"); });
    server.Get("/moxiang/sort/", [](const Request&, Response& res) { Utf8Page(res, demo::MoxiangCategoryPage()); });
    server.Get(R"(/moxiang/list/(\d+)/(\d+)\.html)", [](const Request& req, Response& res) {
      Utf8Page(res, demo::MoxiangListPage(Number(req, 1), Number(req, 2)));
    });
    server.Get("/moxiang/search", [](const Request& req, Response& res) {
      Utf8Page(res, demo::MoxiangSearchPage(req.get_param_value("q"), Param(req, "page", 1)));
    });
    server.Get(R"(/moxiang/book/(\d+)/)",
               [](const Request& req, Response& res) { Utf8Page(res, demo::MoxiangBookPage(Number(req, 1))); });
    server.Get(R"(/moxiang/book/(\d+)/contents/(\d+)\.html)", [](const Request& req, Response& res) {
      Utf8Page(res, demo::MoxiangContentsPage(Number(req, 1), Number(req, 2)));
    });
    server.Get(R"(/moxiang/book/(\d+)/(\d+)(_2)?\.html)", [](const Request& req, Response& res) {
      Utf8Page(res, demo::MoxiangChapterPage(Number(req, 1), Number(req, 2), req.matches[3].matched ? 2 : 1));
    });
    server.Get(R"(/moxiang/book/(\d+)/cover\.png)",
               [](const Request& req, Response& res) { BookPicture(res, demo::kMoxiangSite, Number(req, 1), 0, 1); });
  }

  void AddTingyu() {
    server.Get("/tingyu/?", [](const Request&, Response& res) { res.set_redirect("/tingyu/class/"); });
    server.Get("/tingyu/class/", [](const Request&, Response& res) { GbkPage(res, demo::TingyuCategoryPage()); });
    server.Get(R"(/tingyu/class/(\d+)_(\d+)\.html)", [](const Request& req, Response& res) {
      GbkPage(res, demo::TingyuListPage(Number(req, 1), Number(req, 2)));
    });
    // The key comes as %XX escapes of its GBK bytes; the answer is JSON in UTF-8.
    server.Get("/tingyu/api/search", [](const Request& req, Response& res) {
      res.set_content(demo::TingyuSearchAnswer(GbkToUtf8(req.get_param_value("kw")), Param(req, "p", 1)),
                      "application/json; charset=utf-8");
    });
    server.Get(R"(/tingyu/book/(\d+)/)",
               [](const Request& req, Response& res) { GbkPage(res, demo::TingyuBookPage(Number(req, 1))); });
    server.Get(R"(/tingyu/book/(\d+)/(\d+)\.html)", [](const Request& req, Response& res) {
      GbkPage(res, demo::TingyuChapterPage(Number(req, 1), Number(req, 2)));
    });
    server.Get(R"(/tingyu/book/(\d+)/cover\.png)",
               [](const Request& req, Response& res) { BookPicture(res, demo::kTingyuSite, Number(req, 1), 0, 1); });
    server.Get(R"(/tingyu/book/(\d+)/pic/(\d+)_(\d+)\.png)", [](const Request& req, Response& res) {
      const auto book = demo::BookByNumber(demo::kTingyuSite, Number(req, 1));
      const int chapter = Number(req, 2);
      if (!book || chapter < 1 || Number(req, 3) > demo::ChapterPictures(*book, chapter)) return NotFound(res);
      BookPicture(res, demo::kTingyuSite, book->number, chapter, Number(req, 3));
    });
  }

  // The compiled sites' sample pages, one entry a site: its code in the site
  // registry, the folder its pages are served under (Apply points the site's
  // base address there) and what adds its routes below that folder.
  struct CompiledSite {
    int code;
    const char* folder;
    void (Impl::*add)(const std::string& at);
  };
  static constexpr CompiledSite kCompiledSites[] = {
      {1, "/duowan", &Impl::AddDuowan},
      {2, "/yuedu", &Impl::AddYuedu},
      {3, "/yanqing", &Impl::AddYanqing},
      {4, "/feiku", &Impl::AddFeiku},
  };

  void AddServices() {
    server.Get("/notice/msg.htm", [](const Request&, Response& res) { GbkPage(res, demo::NoticePage()); });
    server.Get("/counter/cf.aspx", [this](const Request&, Response& res) {
      // Makes the client ask again each time; an image taken from its cache would not be counted.
      res.set_header("Cache-Control", "no-cache");
      // The increment and the value drawn are one atomic step, so two requests at once get
      // different counts. The first image shows 1.
      res.set_content(demo::CounterPng(++counterHits), "image/png");
    });
    server.Get("/forum/?", [](const Request&, Response& res) { GbkPage(res, demo::ForumPage()); });
  }
};

int DemoSites::PreferredPort() {
  if (const char* env = std::getenv("QUILLBAY_DEMO_PORT")) {
    const int port = std::atoi(env);
    // atoi gives 0 for text that is not a number, so "abc" falls through to the fixed port just as
    // "70000" does.
    if (port > 0 && port < 65536) return port;
  }
  return 47613;
}

DemoSites::DemoSites(int preferredPort) : impl_(std::make_unique<Impl>()) {
  // A reader that goes away mid-page must not end the program with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  Impl& impl = *impl_;
  for (const Impl::CompiledSite& site : Impl::kCompiledSites) (impl.*site.add)(site.folder);
  impl.AddMoxiang();
  impl.AddTingyu();
  impl.AddShops();
  impl.AddServices();
  // cpp-httplib's own options set SO_REUSEPORT, with which a second program
  // binds the port another one listens on and the kernel shares the
  // connections out between the two: a run would get some pages from an older
  // build. SO_REUSEADDR alone still lets a new run take the port at once after
  // the last one ended.
  impl.server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  impl.server.set_keep_alive_timeout(1);
  impl.server.set_tcp_nodelay(true);
  // The catalogue stores absolute addresses for some sites, so a run that gets
  // the same port as the last one can go on with the catalogue it left.
  if (preferredPort > 0 && impl.server.bind_to_port("127.0.0.1", preferredPort)) {
    impl.port = preferredPort;
  } else {
    impl.port = impl.server.bind_to_any_port("127.0.0.1");
  }
  if (impl.port <= 0) throw std::runtime_error("sample sites: cannot bind 127.0.0.1");
  impl.origin = "http://127.0.0.1:" + std::to_string(impl.port);
  impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
  // stop() does nothing until the accept loop runs.
  while (!impl.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

DemoSites::~DemoSites() {
  impl_->server.stop();
  // Destroying a thread that is still joinable would end the program, and stop() must come first
  // or this would wait for ever.
  impl_->thread.join();
}

int DemoSites::port() const { return impl_->port; }

// Nothing is put between the two parts, so the path has to bring its own leading slash.
std::string DemoSites::Url(std::string_view path) const { return impl_->origin + std::string(path); }

void DemoSites::Apply(Settings& s) const {
  for (const Impl::CompiledSite& entry : Impl::kCompiledSites)
    if (const Site* site = SiteByCode(entry.code)) SetSiteBase(s, *site, Url(entry.folder));
  s.site1Search = Url("/search");
  s.site3ForumHost = "127.0.0.1:" + std::to_string(impl_->port);
  s.noticeBase = Url("/notice");
  s.counterBase = Url("/counter");
  s.forumAddress = Url("/forum");
  s.shop1Base = Url("/shop1");
  s.shop1Source = kDemoAffiliate;
  s.shop2Gateway = Url("/shop2");
  s.shop2Code = kDemoAffiliate;
  s.shop2Search = Url("/shop2");
}

std::string DemoSites::WriteRuleFiles(const std::filesystem::path& folder) const {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!std::filesystem::is_directory(folder)) {
    return "cannot make the folder " + folder.string() + (ec ? ": " + ec.message() : std::string());
  }
  for (const demo::BundledRule& rule : demo::BundledRules()) {
    // The bundled base names the preferred port; the path after the host stays.
    auto json = nlohmann::ordered_json::parse(rule.text);
    const std::string base = json["site"]["base"].get<std::string>();
    const size_t host = base.find("://");
    const size_t path = host == std::string::npos ? std::string::npos : base.find('/', host + 3);
    json["site"]["base"] = impl_->origin + (path == std::string::npos ? std::string() : base.substr(path));
    const std::filesystem::path target = folder / std::string(rule.fileName);
    if (!WriteFileAtomic(target, json.dump(2) + "\n")) return "cannot write " + target.string();
  }
  return {};
}

unsigned DemoSites::CounterHits() const { return impl_->counterHits.load(); }

}  // namespace qb
