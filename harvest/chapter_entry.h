// One contents entry on its way to the reader or an export: the request for
// it, the text its site's chapter stage makes of it, the texts that stand in
// for a chapter that did not come, and where its address points. A low header
// of plain values, shared by the chapter step (chapter_fetch.h), the site
// drivers (site_driver.h) and the reader's page (chapter_page.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/appearance.h"
#include "base/script.h"
#include "base/textfile.h"

namespace qb {

class ChapterBorrower;

// The texts a page shows in place of a chapter (GBK).
const std::string& ConnectFailedText();  // "连接失败，请尝试刷新或重新运行程序"
const std::string& TimedOutText();       // "连接超时。。。请稍候访问"
const std::string& DecodeFailedText();   // "解码失败，请与软件作者联系"

// What a site's chapter stage makes of one contents entry.
struct ChapterText {
  enum class Kind {
    Text,     // cut from the entry's page
    Failure,  // a failure text, or a page the site gave unprocessed in its place
    Blank,    // nothing to show: the page view shows "about:blank"
    Stopped,  // the worker was stopped meanwhile: nothing more is done
  };
  Kind kind = Kind::Text;
  std::string text;
  bool filtered = true;  // the word filter acts on it when it is on
};

// One contents entry, as a site's chapter stage gets it.
struct ChapterRequest {
  std::string url;    // the entry's address, made absolute (ResolveChapterAddress)
  int index = 0;      // 0 is the first entry; for some sites the book itself
  std::string title;  // the entry's title
};

// AppDir + "tmp\\tmp.htm": the composed page, and a site's download scratch file.
std::string ChapterPageFile(std::string_view appDir);

// The address a chapter is fetched from. An address with a scheme is taken as
// it is; "//host/…" gets the contents page's scheme; "/path" is taken from the
// site's root, SiteBase (scheme and host on a real site); "?query" replaces the
// contents page's query; anything else is relative to the contents page's
// folder. An empty address is the contents page itself. The lists and files
// keep the address as the page gave it; only the fetch uses this.
std::string ResolveChapterAddress(std::string_view siteBase, std::string_view contentsUrl, std::string_view address);

// What the reader window hands over to build a page.
struct ChapterPageRequest {
  ListPair chapters;        // the contents: titles, and addresses as the contents page gave them
  int index = -1;           // the entry to show
  std::string bookAddress;  // the book's address as the catalogue stores it
  std::string bookName;
  Appearance appearance;
  std::string banner;    // BannerHtml, which ends every page
  bool refresh = false;  // "刷新": the chapter is fetched again, not taken from the chapter cache
  Script script = Script::Original;  // the script the title and text are shown in (the cache keeps them as fetched)
  // The book's other sources (chapter_borrow.h): a chapter that fails here is
  // taken from one of them, with a note above it; null: none is asked.
  std::shared_ptr<ChapterBorrower> borrower;
};

}  // namespace qb
