// Chapter pages: the page of one contents entry is fetched from its site, its
// text cut out (the shared step of chapter_fetch.h with the site's ChapterStage), filtered
// and spaced, and composed with the reader's appearance and the banner into a
// small local HTML page, which is written to AppDir + "tmp\\tmp.htm".
//
// Everything here works through the HarvestContext or on plain values, so a
// page can be built on a worker thread.
#pragma once

#include <string>
#include <string_view>

#include "base/appearance.h"
#include "base/textfile.h"

namespace qb {

class HarvestContext;
struct ChapterPageShape;
struct Site;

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

// "<body" + BgColorAttr + FontColorAttr + FontSizeAttr + FontFaceAttr + ">".
std::string BodyTag(const Appearance& a);
// "<br" + FontColorAttr + FontSizeAttr + FontFaceAttr + ">".
std::string BreakTag(const Appearance& a);

// Extra line breaks after every line-break tag: none for spacing 0, two
// "<br>" for 2, three for 3, one otherwise (1, or no item checked). A break
// tag is "<", then "b", "r" and ">" (lower case, each one or more times), with
// spaces and "/" allowed anywhere between them: "<br>", "<br/>", "<br />" and
// "</br>" count, "<BR>" and "<b>" do not. The extra breaks go right after the
// tag's last ">". Only ASCII bytes are matched, and no GBK character has one
// of those as its first byte, so no character is split.
void SpaceParagraphs(std::string& text, int spacing);

// Deletes every occurrence of `phrase`, character by character (no half of a
// Chinese character is matched), again and again until none is left, so an
// occurrence that a deletion forms is deleted too. Every byte that is not
// deleted stays as it was, a byte that is no character (half of one) too; an
// empty phrase, or one that does not occur, leaves the text as it was.
void RemoveWord(std::string& text, std::string_view phrase);

// The page around a chapter text: the head ("<htm>" when the shape says so,
// "<base target=_Blank>", BodyTag, ColumnOpen, BreakTag), the title as "<h1>"
// heading where the site has one, the text, then ColumnClose, "<hr>", the
// banner and "</font>" (and "<body></htm>"). The spacing goes over the text
// and its title, or over everything before ColumnClose where the shape says
// so. The filter is not applied here.
std::string ComposeChapterPage(const ChapterPageShape& shape, const Appearance& a, std::string_view title,
                               std::string text, std::string_view banner);

// What the reader window hands over to build a page.
struct ChapterPageRequest {
  ListPair chapters;        // the contents: titles, and addresses as the contents page gave them
  int index = -1;           // the entry to show
  std::string bookAddress;  // the book's address as the catalogue stores it
  std::string bookName;
  Appearance appearance;
  std::string banner;    // BannerHtml, which ends every page
  bool refresh = false;  // "刷新": the chapter is fetched again, not taken from the chapter cache
};

enum class ChapterPageEnd {
  Written,      // the page was composed and written to `file`
  WriteFailed,  // composed, but `file` could not be written (the previous file is as it was)
  Blank,        // no page: the page view shows "about:blank" (a failed download or fetch, no such entry)
  Stopped,      // the worker was stopped: nothing was written
};

struct ChapterPageResult {
  ChapterPageEnd end = ChapterPageEnd::Blank;
  std::string page;          // the composed page (GBK), byte for byte as written
  std::string file;          // AppDir + "tmp\\tmp.htm"
  bool failureText = false;  // the page shows a failure text in place of the chapter
};

// The reader's BuildChapterPage for `site`: fetches entry `request.index`
// through ctx (its address resolved against the book's contents page), cuts,
// filters, spaces and composes it, and writes the page to ChapterPageFile
// (folder created when missing). Steps the bar by 30 after the fetch and by 10
// after each later step, to 100 from the 30 where the window's own three
// steps leave it. Checks ctx.Stopped() between the steps and writes nothing
// once it is set.
ChapterPageResult BuildChapterPage(HarvestContext& ctx, const Site& site, const ChapterPageRequest& request);

}  // namespace qb
