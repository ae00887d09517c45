#include "harvest/duowan.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/gbk.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/booklist.h"
#include "harvest/chapter_page.h"
#include "harvest/chapters.h"
#include "harvest/harvest.h"
#include "harvest/intro.h"
#include "harvest/scan.h"
#include "harvest/shapes/duowan_shape.h"
#include "harvest/site_driver.h"
#include "harvest/stage.h"

namespace qb {

namespace shape = shapes::duowan;

std::string DuowanIntroUrl(const Settings& settings, std::string_view address) {
  return settings.site1Base + "/" + std::string(address) + "index.html";
}

std::string CutDuowanIntro(std::string_view page) {
  static const std::string kHeading = Gbk(shape::kIntroHeading);
  static const std::string kNone = Gbk("没有简介");
  static constexpr std::string_view kEnd = shape::kIntroEnd;
  static constexpr std::string_view kBreak = "<br>";
  const int a = FindFrom(kHeading, page, 100);
  const int end = FindFrom(kEnd, page, a);
  const int b = FindFrom(kBreak, page, a);
  // Without any "<br>" b is -1, and a cut would start at the page start.
  if (b < 0 || b >= end) return kNone;
  int cursor = a;
  return CutBetween(page, kBreak, kBreak, cursor);
}

std::string PercentEncodeUtf8(std::string_view gbkKeyword) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string utf8 = GbkToUtf8(gbkKeyword);
  std::string out;
  out.reserve(utf8.size() * 3);
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

std::string DuowanSearchUrl(const Settings& settings, std::string_view gbkKeyword) {
  return settings.site1Search + "/search.jsp?searchstr=" + PercentEncodeUtf8(gbkKeyword);
}

SearchResults CutDuowanSearch(std::string_view page, std::string_view duowanBase) {
  static const std::string kMarker = Gbk(shape::kSearchKeyword);
  static constexpr std::string_view kEntry = "<li>";
  SearchResults found;
  const int marker = FindFrom(kMarker, page, 100);
  if (marker == -1) return found;
  found.keywordMarker = true;

  const std::string addressStart = "<a href=\"" + std::string(duowanBase) + "/";
  Scanner scan(page, marker);
  for (;;) {
    if (!scan.NextEntry(kEntry)) {
      if (FindFrom(kEntry, page, scan.cursor()) == -1 && found.results.names.empty()) found.noneFound = true;
      break;
    }
    scan.SkipTo(kEntry);
    std::string address, name;
    // An entry that cannot be cut whole ends the list; it is not added.
    if (!scan.Cut(addressStart, "index.html\"", address) || !scan.Cut(shape::kSearchLinkEnd, "</a>", name)) break;
    StripTags(name);
    found.results.names.push_back(std::move(name));
    found.results.addresses.push_back(std::move(address));
  }
  return found;
}

std::string DuowanBookListPageUrl(std::string_view categoryAddress, int n) {
  const size_t one = categoryAddress.find("1.");
  const std::string_view prefix = one == std::string_view::npos ? std::string_view() : categoryAddress.substr(0, one);
  return std::string(prefix) + std::to_string(n) + ".html";
}

DuowanBookListPage CutDuowanBookListPage(std::string_view page, std::string_view duowanBase) {
  static constexpr std::string_view kEntry = "<li>";
  static const std::string kNext = "\">" + Gbk(shape::kNextPage);
  DuowanBookListPage out;

  // One byte past the start of "booklist"; the page start when there is none.
  const int list = FindFrom(shape::kBookList, page, 0);
  const int first = FindFrom(kEntry, page, list + 1);
  // The site base and its "/" are dropped by count, and so is "index.html".
  const size_t lead = duowanBase.size() + 1;
  static constexpr size_t kTail = 10;
  if (first > 0) {
    Scanner scan(page, first);
    while (scan.NextEntry(kEntry)) {
      scan.SkipTo(kEntry);
      std::string target, line;
      if (!scan.Cut("<a href=\"", "\"", target) || !scan.Cut(shape::kBookLinkEnd, "</a>", line)) break;
      out.books.addresses.push_back(target.size() >= lead + kTail ? target.substr(lead, target.size() - lead - kTail)
                                                                  : std::string());
      out.books.names.push_back(std::move(line));
    }
  }

  Scanner pager(page, 0);
  std::string piece;
  if (pager.Cut(shape::kPagerCell, kNext, piece)) {
    const size_t underscore = piece.find('_');
    const size_t dot = underscore == std::string::npos ? std::string::npos : piece.find('.', underscore + 1);
    if (dot != std::string::npos)
      out.nextPage = ParseDecimal(std::string_view(piece).substr(underscore + 1, dot - underscore - 1));
  }
  return out;
}

std::string DuowanCategoriesUrl(const Settings& settings) { return settings.site1Base + "/include/finish/all_1.html"; }

void CutDuowanCategories(std::string_view page, std::string_view duowanBase, ListPair& categories) {
  static const std::string kHeading = Gbk(shape::kCategoriesHeading);
  static constexpr std::string_view kEntry = "<li>";
  const int heading = FindFrom(kHeading, page, 100);
  const int limit = FindFrom("</ul>", page, heading);
  Scanner scan(page, heading);
  while (scan.NextEntry(kEntry, limit)) {
    scan.SkipTo(kEntry);
    std::string address, name;
    if (!scan.Cut("href=\"", "\"", address) || !scan.Cut(">", shape::kCategoryNameEnd, name)) break;
    categories.addresses.push_back(std::string(duowanBase) + "/include/finish/" + address);
    categories.names.push_back(std::move(name));
  }
}

std::string DuowanChapterListUrl(const Settings& settings, std::string_view address) {
  return settings.site1Base + "/" + std::string(address) + "index.html";
}

ChapterListCut CutDuowanChapters(std::string_view page) {
  static constexpr std::string_view kEntry = "<li>";
  ChapterListCut cut;
  const int list = FindFrom(shape::kContentsList, page, 100);
  const int end = FindFrom(shape::kContentsEnd, page, list);
  cut.barMax = end;
  Scanner scan(page, list);
  int previous = 0;  // the previous entry's "<li>"; the first entry advances by its own offset
  bool reserved = false;
  while (scan.NextEntry(kEntry, end)) {
    scan.SkipTo(kEntry);
    const int step = scan.cursor() - previous;
    previous = scan.cursor();
    std::string_view address, title;
    if (!scan.CutView("<a href=\"", "\"", address) || !scan.CutView(">", "</a>", title)) {
      cut.lastStep = step;  // the bar had moved on to this "<li>" before its cut failed
      break;
    }
    if (!reserved) {
      // As many entries as the list holds of the first one's length, and a few more: the
      // vector is seldom grown, and the room it does not fill is never touched.
      reserved = true;
      const int length = std::max(scan.cursor() - previous, 1);
      cut.entries.reserve(static_cast<size_t>(std::max(end - previous, 0) / length) + 16);
    }
    ChapterListCut::Entry& entry =
        cut.entries.emplace_back(ChapterListCut::Entry{step, std::string(title), std::string(address), 0});
    StripNbsp(entry.title);
  }
  return cut;
}

ChapterText CutDuowanChapterPage(std::string_view page) {
  static constexpr std::string_view kText = shape::kChapterText;
  int cursor = FindFrom(kText, page, 100);
  if (cursor < 0) return {ChapterText::Kind::Failure, ConnectFailedText(), true};
  return {ChapterText::Kind::Text, CutBetween(page, "</h1>", "</div>", cursor), true};
}

ChapterText CutDuowanExportPage(std::string_view page) {
  int cursor = FindFrom(shape::kChapterText, page, 100);
  return {ChapterText::Kind::Text, CutBetween(page, "</h1>", "</div>", cursor), true};
}

// --- the driver -------------------------------------------------------------

namespace {

std::optional<PageRequest> CategoriesRequest(const Settings& settings) { return GetPage(DuowanCategoriesUrl(settings)); }
// First "所有分类" with the category page's own address, put in before the
// fetch so that it stays when the fetch fails; then the page's categories.
void LeadCategories(const Settings& settings, ListPair& categories) {
  categories.names.push_back(Gbk("所有分类"));
  categories.addresses.push_back(DuowanCategoriesUrl(settings));
}
bool CutCategories(const StagePage& page, const Settings& settings, ListPair& categories) {
  CutDuowanCategories(page.bytes, settings.site1Base, categories);
  return true;
}

std::optional<PageRequest> BookListPage(const Settings&, std::string_view categoryAddress, int n) {
  return GetPage(DuowanBookListPageUrl(categoryAddress, n));
}
// The pager gives the next page's number: one below the next page ends the
// list, and one that cannot be read fails the update.
BookListCut CutBookList(const StagePage& page, const Settings& settings, const BookListWalk& walk) {
  DuowanBookListPage cut = CutDuowanBookListPage(page.bytes, settings.site1Base);
  BookListCut out;
  out.books = std::move(cut.books);
  if (!cut.nextPage)
    out.error = "book list: the pager's page number cannot be read";
  else if (*cut.nextPage >= walk.page + 1)
    out.next = BookListCut::Next::Numbered;
  return out;
}

PageRequest ContentsRequest(const Settings& settings, std::string_view bookAddress) {
  return GetPage(DuowanChapterListUrl(settings, bookAddress));
}
ContentsPageCut CutContents(const StagePage& page, const Settings&, std::string_view) {
  return {CutDuowanChapters(page.bytes), {}, true};
}

PageRequest IntroRequest(const Settings& settings, std::string_view address) {
  return GetPage(DuowanIntroUrl(settings, address));
}
std::string CutIntro(const StagePage& page, const Settings&) { return CutDuowanIntro(page.bytes); }

std::optional<PageRequest> SearchRequest(const Settings& settings, std::string_view gbkKeyword, int n) {
  if (n != 1) return std::nullopt;
  return GetPage(DuowanSearchUrl(settings, gbkKeyword));
}
SearchPageCut CutSearch(const StagePage& page, const Settings& settings, const BookListWalk&) {
  SearchPageCut out;
  out.found = CutDuowanSearch(page.bytes, settings.site1Base);
  return out;
}

// A page that did not arrive has no text marker: the page shows the failure text.
ChapterText FailedChapter(const ChapterRequest&) { return {ChapterText::Kind::Failure, ConnectFailedText(), true}; }
ChapterText CutChapter(std::string_view page, const ChapterRequest&, const Settings&) {
  return CutDuowanChapterPage(page);
}
// The export's text: only a page that did not arrive is a failure (its page
// then says so); a page without the text marker is cut as it stands.
ChapterText CutExportChapter(std::string_view page, const ChapterRequest&, const Settings&) {
  return CutDuowanExportPage(page);
}

}  // namespace

extern const SiteDriver kDuowanDriver;
const SiteDriver kDuowanDriver = {
    .categories = {.request = CategoriesRequest, .lead = LeadCategories, .cut = CutCategories},
    .books = {.page = BookListPage, .cut = CutBookList, .take = BookListStage::Take::AboveFirstLineByPage},
    .contents = {.request = ContentsRequest, .cut = CutContents},
    .intro = {.request = IntroRequest, .cut = CutIntro},
    .search = {.request = SearchRequest, .cut = CutSearch},
    .bookNameFromLine = BookNameInTitleMarks,
    .chapterListUrl = DuowanChapterListUrl,
    .chapterText = {.encoding = PageEncoding::Utf8, .cut = CutChapter, .failed = FailedChapter},
    .sendsUtf8 = true,
    .introKeyFlattensSlashes = true,
    .chapterPage = {.inHtm = true, .titled = true, .spacingCoversHead = true},
    .exportPage = {.firstEntry = 0,
                   .inHtm = true,
                   .titled = true,
                   .ruleBeforeBanner = false,
                   .savesPictures = true,
                   .text = {.encoding = PageEncoding::Utf8, .cut = CutExportChapter}},
};

}  // namespace qb
