#include "harvest/yuedu.h"

#include <optional>
#include <string>

#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/booklist.h"
#include "harvest/chapter_page.h"
#include "harvest/chapters.h"
#include "harvest/harvest.h"
#include "harvest/intro.h"
#include "harvest/scan.h"
#include "harvest/shapes/yuedu_shape.h"
#include "harvest/site_driver.h"
#include "harvest/stage.h"

namespace qb {

namespace shape = shapes::yuedu;

std::string YueduIntroUrl(const Settings& settings, std::string_view address) {
  return settings.site2Base + "/partlist/" + std::string(address) + "/";
}

std::string CutYueduIntro(std::string_view page) {
  static const std::string kHeading = Gbk(shape::kIntroHeading);
  static const std::string kEnd = Gbk(shape::kParamsEnd);
  const int heading = FindFrom(kHeading, page, 100);
  const int end = FindFrom(kEnd, page, heading);
  int cursor = heading;
  std::string intro = CutBetween(page, "</strong>", "<br />", cursor);
  // A cut that ends beyond the book's parameters took another part of the page.
  if (end > 0 && cursor > end) return std::string();
  return intro;
}

namespace {

// Occurrences of `needle` in `text` that start at `from` or later.
int CountFrom(std::string_view needle, std::string_view text, int from) {
  int count = 0;
  for (int at = FindFrom(needle, text, from); at != -1; at = FindFrom(needle, text, at + 1)) ++count;
  return count;
}

}  // namespace

std::string YueduBookListPageUrl(const Settings& settings, std::string_view categoryAddress, int n) {
  if (n <= 1) return std::string(categoryAddress);
  std::string category;
  const size_t all = categoryAddress.find("all/");
  if (all != std::string_view::npos) {
    const size_t from = all + 4;
    const size_t html = categoryAddress.find(".html", from);
    if (html != std::string_view::npos) category = categoryAddress.substr(from, html - from);
  }
  return settings.site2Base + "/ch/all/" + category + "/" + std::to_string(n) + ".html";
}

YueduBookListPage CutYueduBookListPage(std::string_view page) {
  static const std::string kOpen = Gbk("《");
  static const std::string kClose = Gbk("》");
  static const std::string kNextPage = Gbk(shape::kNextPage) + "</a>";
  YueduBookListPage out;

  const int ul = FindFrom("<ul>", page, 100);
  const int close = FindFrom("</ul>", page, 0);
  const int limit = close + 1;  // 0 without "</ul>"
  // Without its "<ul>" the page has no list, and no pager to read after it.
  if (ul == -1) return out;
  {
    Scanner scan(page, ul);
    while (scan.cursor() < limit && scan.NextEntry(shape::kBookLink, limit)) {
      std::string number, name, intro;
      if (!scan.Cut(shape::kBookLink, ".html\" target", number)) break;
      // A number cut that ends past the list belongs to another part of the page.
      if (scan.cursor() > limit) break;
      if (!scan.Cut("<b>", "</b>", name)) break;
      out.books.names.push_back(kOpen + name + kClose);
      out.books.addresses.push_back(std::move(number));
      // The book is whole; an introduction that cannot be cut ends the list here.
      const bool haveIntro = scan.Cut("</h2>", shape::kBookIntroEnd, intro);
      out.intros.push_back(std::move(intro));
      if (!haveIntro) break;
    }
  }

  // The pager: "..." before the last page's link, or else one link per page
  // between the list's "</ul>" and "下1页</a>".
  const int dots = FindFrom("...", page, limit);
  if (dots > 0) {
    Scanner last(page, dots);
    std::string text;
    if (last.Cut("\">", "</a>", text)) out.pageCount = ParseDecimal(text);
  } else {
    const int from = close == -1 ? 0 : close;
    const int to = FindFrom(kNextPage, page, 0);
    const std::string_view piece = to > from ? page.substr(from, to - from) : std::string_view();
    out.pageCount = CountFrom("<a href=", piece, 8);
  }
  return out;
}

std::string YueduCategoriesUrl(const Settings& settings) { return settings.site2Base + "/ch/all/all.html"; }

void CutYueduCategories(std::string_view page, std::string_view yueduBase, ListPair& categories) {
  static const std::string kHeading = Gbk(shape::kCategoriesHeading);
  static constexpr int kPlain = 10;
  // Not a loop that runs to a missing marker: the site always has these
  // eleven, so the cuts are made as the page reads, like the window did.
  int cursor = FindFrom(kHeading, page, 100);
  for (int i = 0; i <= kPlain; ++i) {
    const std::string address = CutBetween(page, "<a href=\"", "\"", cursor);
    categories.addresses.push_back(std::string(yueduBase) + address);
    categories.names.push_back(i < kPlain ? CutBetween(page, ">", "<", cursor)
                                          : CutBetween(page, shape::kBoldOpen, shape::kBoldClose, cursor));
  }
}

std::string YueduChapterListUrl(const Settings& settings, std::string_view address) {
  return settings.site2Base + "/partlist/" + std::string(address) + "/";
}

ChapterListCut CutYueduChapters(std::string_view page) {
  static const std::string kListEnd = Gbk(shape::kContentsEnd);
  static constexpr std::string_view kLink = "<li><a href=\"";
  ChapterListCut cut;
  const int list = FindFrom(shape::kContentsList, page, 100);
  cut.barMax = FindFrom(kListEnd, page, 100) + 1 - list;
  Scanner scan(page, list);
  int previous = list;
  for (;;) {
    std::string address, title;
    // A link that cannot be cut whole ends the list (and does not move the bar back).
    if (!scan.Cut(kLink, "\"", address)) break;
    const int step = scan.cursor() - previous;
    previous = scan.cursor();
    if (!scan.Cut(">", "<", title)) {
      cut.lastStep = step;
      break;
    }
    const bool last = title.empty();
    cut.entries.push_back({step, std::move(title), std::move(address), 0});
    if (last) break;
  }
  return cut;
}

ChapterText CutYueduChapterPage(std::string_view page, bool bookEntry) {
  static const std::string kTimedOut = Gbk("超时");
  static const std::string kNoticeStart = Gbk(shape::kNoticeStart);
  static const std::string kNoticeEnd = Gbk(shape::kNoticeEnd);
  // The site's own time-out page, and the failure text, are shown as they are.
  if (page.find(kTimedOut) != std::string_view::npos) return {ChapterText::Kind::Failure, std::string(page), false};
  int cursor = 100;
  if (bookEntry) return {ChapterText::Kind::Text, CutBetween(page, kNoticeStart, kNoticeEnd, cursor), false};
  return {ChapterText::Kind::Text, CutBetween(page, shape::kChapterText, "</div>", cursor), true};
}

// --- the driver -------------------------------------------------------------

namespace {

std::optional<PageRequest> CategoriesRequest(const Settings& settings) { return GetPage(YueduCategoriesUrl(settings)); }
bool CutCategories(const StagePage& page, const Settings& settings, ListPair& categories) {
  CutYueduCategories(page.bytes, settings.site2Base, categories);
  return true;
}

// Writes a book's introduction unless its file exists: each line, then CR, then CR LF.
void WriteListIntro(HarvestContext& ctx, const Site& site, const std::string& number, const std::string& intro) {
  if (intro.empty()) return;
  const std::string seeDir = ctx.appDir() + "see\\";
  EnsureFolder(IntroFolder(seeDir, site));
  const std::string path = IntroFilePath(seeDir, site, number);
  if (PathExists(path)) return;
  Lines lines = SplitAtCrLf(intro);
  for (std::string& line : lines) line += '\r';
  // A cache file that cannot be written is fetched again when the book is asked for.
  static_cast<void>(SaveLines(path, lines));
}

std::optional<PageRequest> BookListPage(const Settings& settings, std::string_view categoryAddress, int n) {
  return GetPage(YueduBookListPageUrl(settings, categoryAddress, n));
}
// The first page's pager gives the number of pages (none readable: the list
// is that page alone); the list ends after that many.
BookListCut CutBookList(const StagePage& page, const Settings&, const BookListWalk& walk) {
  YueduBookListPage cut = CutYueduBookListPage(page.bytes);
  BookListCut out;
  out.books = std::move(cut.books);
  out.intros = std::move(cut.intros);
  out.lastPage = walk.lastPage;
  if (out.lastPage == 0) {
    if (!cut.pageCount) return out;
    out.lastPage = *cut.pageCount;
  }
  if (walk.page + 1 <= out.lastPage) out.next = BookListCut::Next::Numbered;
  return out;
}

PageRequest ContentsRequest(const Settings& settings, std::string_view bookAddress) {
  return GetPage(YueduChapterListUrl(settings, bookAddress));
}
ContentsPageCut CutContents(const StagePage& page, const Settings&, std::string_view) {
  return {CutYueduChapters(page.bytes), {}, true};
}

PageRequest IntroRequest(const Settings& settings, std::string_view address) {
  return GetPage(YueduIntroUrl(settings, address));
}
std::string CutIntro(const StagePage& page, const Settings&) { return CutYueduIntro(page.bytes); }

// The first entry is the book itself.
ChapterText CutChapter(std::string_view page, const ChapterRequest& entry, const Settings&) {
  return CutYueduChapterPage(page, entry.index == 0);
}
// A page that did not arrive is cut as the time-out text in its place.
ChapterText FailedChapter(const ChapterRequest& entry) { return CutYueduChapterPage(TimedOutText(), entry.index == 0); }

}  // namespace

extern const SiteDriver kYueduDriver;
const SiteDriver kYueduDriver = {
    .categories = {.request = CategoriesRequest, .cut = CutCategories},
    .books = {.page = BookListPage, .cut = CutBookList, .keepIntro = WriteListIntro},
    .contents = {.request = ContentsRequest,
                 .leadsWithBook = true,
                 .failure = ContentsStage::Failure::Throws,
                 .cut = CutContents},
    .intro = {.request = IntroRequest, .cut = CutIntro},
    .bookNameFromLine = BookNameInTitleMarks,
    .chapterListUrl = YueduChapterListUrl,
    .chapterText = {.cut = CutChapter, .failed = FailedChapter},
    .chapterPage = {.inHtm = true},
    .exportPage = {.inHtm = true},
};

}  // namespace qb
