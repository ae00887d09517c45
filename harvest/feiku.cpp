#include "harvest/feiku.h"

#include <optional>
#include <string>

#include "base/gbk.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/booklist.h"
#include "harvest/chapter_page.h"
#include "harvest/chapters.h"
#include "harvest/harvest.h"
#include "harvest/scan.h"
#include "harvest/shapes/feiku_shape.h"
#include "harvest/site_driver.h"
#include "harvest/stage.h"

namespace qb {

namespace shape = shapes::feiku;

std::string FeikuIntroUrl(const Settings& settings, std::string_view address) {
  const size_t slash = address.rfind('/');
  const std::string_view book = slash == std::string_view::npos ? address : address.substr(slash + 1);
  return settings.site4Base + "/book/" + std::string(book) + "/Index.html";
}

std::string CutFeikuIntro(std::string_view page) {
  static constexpr std::string_view kNbsp = "&nbsp;";
  int cursor = 100;
  std::string stripped = CutBetween(page, shape::kIntro, "</div>", cursor);
  StripTags(stripped);
  // One pass from left to right, like a replace-all: no trimming, and an
  // "&nbsp;" that only forms once another is gone stays.
  std::string intro;
  intro.reserve(stripped.size());
  for (size_t i = 0; i < stripped.size();) {
    if (std::string_view(stripped).substr(i, kNbsp.size()) == kNbsp) {
      i += kNbsp.size();
    } else {
      intro += stripped[i++];
    }
  }
  return intro;
}

std::string FeikuBookListPageUrl(const Settings& settings, std::string_view classNumber, int n) {
  return settings.site4Base + "/Book/ShowBookList.aspx?nclassid=" + std::string(classNumber) +
         "&page=" + std::to_string(n);
}

FeikuBookListPage CutFeikuBookListPage(std::string_view page) {
  static const std::string kStatus = Gbk("状态:【");
  static const std::string kTime = Gbk("】更新时间：【");
  static const std::string kName = Gbk("】书名：『");
  static const std::string kAuthor = Gbk("』作者：【");
  static const std::string kLatest = Gbk("】最新：【");
  static const std::string kEnd = Gbk("】");
  static const std::string kCount = Gbk(shape::kPagerCount);
  FeikuBookListPage out;

  const int start = FindFrom(shape::kListText, page, 100);
  if (start == -1) return out;
  const int end = FindFrom("</div>", page, start);
  if (end == -1) return out;
  out.listFound = true;

  Scanner scan(page, start);
  while (scan.NextEntry("<ul>", end)) {
    scan.SkipTo("<ul>");
    std::string address, name, latest, time, author, status;
    if (!scan.SkipTo("li2") || !scan.Cut("<a target=_blank href=\"/", "/List.shtm", address) ||
        !scan.Cut("</a>", "</a>", name) || !scan.Cut("li3\">", "</li>", latest) || !scan.Cut("li4\">", "</li>", time) ||
        !scan.Cut("li5\">", "</li>", author) || !scan.Cut("li6\">", "</li>", status))
      break;
    name = EditAsUtf16(name, [](std::u16string& text) { std::erase(text, u' '); });
    StripTags(name);
    StripTags(latest);
    StripTags(author);
    StripNbsp(status);
    out.books.names.push_back(kStatus + status + kTime + time + kName + name + kAuthor + author + kLatest + latest +
                              kEnd);
    out.books.addresses.push_back(std::move(address));
  }

  // "… 条 , 当前 …</font> … <b>L</b>": the number of the last page.
  Scanner pager(page, 100);
  std::string last;
  if (pager.SkipTo(kCount) && pager.SkipTo("</font>") && pager.Cut("<b>", "</b>", last))
    out.lastPage = ParseDecimal(last);
  return out;
}

std::string FeikuCategoriesUrl(const Settings& settings) { return settings.site4Base + "/Book/ShowBookOver.aspx"; }

void CutFeikuCategories(std::string_view page, ListPair& categories) {
  static const std::string kPrefixes[] = {Gbk("网络原创-"), Gbk("经典文学-"), Gbk("生活科教-")};
  static constexpr std::string_view kEntry = "<li>";
  static constexpr int kLinksPerEntry = 2;
  int start = FindFrom(shape::kCategories, page, 100);
  for (const std::string& prefix : kPrefixes) {
    // A region or group marker that is missing ends the list: a search from -1
    // would start over at the page start and give its lists the wrong prefixes.
    if (start < 0) return;
    const int limit = FindFrom("</ul>", page, start);
    if (limit < 0) return;
    Scanner scan(page, start);
    while (scan.NextEntry(kEntry, limit)) {
      scan.SkipTo(kEntry);
      for (int link = 0; link < kLinksPerEntry; ++link) {
        std::string address, name;
        // A failed cut stops the scanner, which ends the group.
        if (!scan.Cut("/Book/LN/", ".html", address)) break;
        if (!address.empty() && address.front() == '/') address.erase(0, 1);
        // The link belongs to the next group.
        if (scan.cursor() > limit) break;
        if (!scan.Cut(">", "</a>", name)) break;
        categories.addresses.push_back(std::move(address));
        categories.names.push_back(prefix + name);
      }
    }
    // Inside the "</ul>" just found, so the next group finds the next one.
    start = limit + 4;
  }
}

std::string FeikuChapterListUrl(const Settings& settings, std::string_view address) {
  return settings.site4Base + "/" + std::string(address) + "/List.shtm";
}

ChapterListCut CutFeikuChapters(std::string_view page, std::string_view feikuBase, std::string_view bookAddress) {
  static constexpr std::string_view kEndMarker = shape::kContentsEnd;
  static constexpr std::string_view kEntry = "<li><a";
  ChapterListCut cut;
  const int list = FindFrom(shape::kContentsList, page, 100);
  int last = -1;
  for (int at = FindFrom(kEndMarker, page, list); at != -1;
       at = FindFrom(kEndMarker, page, at + static_cast<int>(kEndMarker.size())))
    last = at;
  if (last == -1) {
    cut.moveBar = false;
    return cut;
  }
  const int end = last + static_cast<int>(kEndMarker.size());
  cut.barMax = end - list;
  const std::string prefix = std::string(feikuBase) + "/" + std::string(bookAddress) + "/";
  int previous = list;
  Scanner scan(page, list);
  while (scan.NextEntry(kEntry, end)) {
    scan.SkipTo(kEntry);
    if (scan.cursor() <= 0) break;
    std::string name, title;
    if (!scan.Cut("href=\"", ".shtm", name)) break;
    // An entry whose title has no "</a>" ends the list before its address is
    // added, so the two lists stay in step.
    if (!scan.Cut("\">", "</a>", title)) break;
    const int step = scan.cursor() - previous;
    previous = scan.cursor();
    cut.entries.push_back({step, std::move(title), prefix + name + ".shtm", 0});
  }
  cut.lastStep = end - previous;
  return cut;
}

std::string_view FeikuHost(std::string_view feikuBase) {
  const size_t scheme = feikuBase.find("://");
  const std::string_view rest = scheme == std::string_view::npos ? feikuBase : feikuBase.substr(scheme + 3);
  return rest.substr(0, rest.find('/'));
}

ChapterText CutFeikuChapterPage(std::string_view page, std::string_view feikuBase) {
  static constexpr std::string_view kBlock = shape::kPictureBlock;
  static constexpr std::string_view kPicture = "src=\"";
  const ChapterText failed{ChapterText::Kind::Failure, DecodeFailedText(), true};
  if (page.find(kBlock) == std::string_view::npos) {
    int cursor = 100;
    return {ChapterText::Kind::Text, CutBetween(page, shape::kChapterText, "</div>", cursor), true};
  }
  int block = FindFrom(kBlock, page, 100);
  if (block <= 100) return failed;
  const std::string_view host = FeikuHost(feikuBase);
  std::string text;
  int previous = 100;
  while (block > 0) {
    int cursor = block;
    std::string piece = CutBetween(page, shape::kPictureBody, "</div>", cursor);
    if (host.empty() || piece.find(host) == std::string::npos) {
      const size_t src = piece.find(kPicture);
      if (src != std::string::npos) piece.insert(src + kPicture.size(), feikuBase);
    }
    text += piece;
    // A piece that ends where the previous one did would make the next search
    // find the same block again: it counts as a block without its "</div>".
    if (cursor <= previous) return failed;
    previous = cursor;
    block = FindFrom(kBlock, page, cursor);
  }
  return {ChapterText::Kind::Text, std::move(text), true};
}

// --- the driver -------------------------------------------------------------

namespace {

std::optional<PageRequest> CategoriesRequest(const Settings& settings) { return GetPage(FeikuCategoriesUrl(settings)); }
bool CutCategories(const StagePage& page, const Settings&, ListPair& categories) {
  CutFeikuCategories(page.bytes, categories);
  return true;
}

std::optional<PageRequest> BookListPage(const Settings& settings, std::string_view classNumber, int n) {
  return GetPage(FeikuBookListPageUrl(settings, classNumber, n));
}
// A page without the list (a failed fetch too) ends the paging, and so does
// one whose pager cannot be read. Only while pages are left: a last page of
// 0, or a list that shrank while it was read, must not page on for ever.
BookListCut CutBookList(const StagePage& page, const Settings&, const BookListWalk& walk) {
  FeikuBookListPage cut = CutFeikuBookListPage(page.bytes);
  BookListCut out;
  out.listFound = cut.listFound;
  if (!cut.listFound) return out;
  out.books = std::move(cut.books);
  out.pagerLast = cut.lastPage;
  out.lastPage = walk.page == 1 ? cut.lastPage.value_or(0) : walk.lastPage;
  if (cut.lastPage && walk.page < *cut.lastPage) out.next = BookListCut::Next::Numbered;
  return out;
}

PageRequest ContentsRequest(const Settings& settings, std::string_view bookAddress) {
  return GetPage(FeikuChapterListUrl(settings, bookAddress));
}
ContentsPageCut CutContents(const StagePage& page, const Settings& settings, std::string_view bookAddress) {
  return {CutFeikuChapters(page.bytes, settings.site4Base, bookAddress), {}, true};
}

PageRequest IntroRequest(const Settings& settings, std::string_view address) {
  return GetPage(FeikuIntroUrl(settings, address));
}
std::string CutIntro(const StagePage& page, const Settings&) { return CutFeikuIntro(page.bytes); }
// A page that did not arrive gives the text "下载失败", which is cached like any other.
std::string FailedIntro() { return Gbk("下载失败"); }

// The text between the first "『" and the first "』" (the line always holds both).
std::string BookNameFromLine(std::string_view line) {
  static const std::string open = Gbk("『"), close = Gbk("』");
  const size_t a = FindMarkInLine(line, open);
  const size_t b = FindMarkInLine(line, close);
  if (a == std::string_view::npos || b == std::string_view::npos || b < a + open.size()) return {};
  return std::string(line.substr(a + open.size(), b - a - open.size()));
}

// A page that did not arrive ends the display with a blank page.
ChapterText CutChapter(std::string_view page, const ChapterRequest&, const Settings& settings) {
  return CutFeikuChapterPage(page, settings.site4Base);
}

}  // namespace

extern const SiteDriver kFeikuDriver;
const SiteDriver kFeikuDriver = {
    .categories = {.request = CategoriesRequest, .cut = CutCategories},
    .books = {.page = BookListPage,
              .cut = CutBookList,
              .take = BookListStage::Take::Replace,
              .bar = BookListStage::Bar::ByLastPage},
    .contents = {.request = ContentsRequest, .failure = ContentsStage::Failure::Throws, .cut = CutContents},
    .intro = {.request = IntroRequest, .cut = CutIntro, .failed = FailedIntro},
    .bookNameFromLine = BookNameFromLine,
    .chapterListUrl = FeikuChapterListUrl,
    .chapterText = {.cut = CutChapter},
    .replacesList = true,
    .reloadsAfterCancel = false,
    .introKeyFlattensSlashes = true,
    .chapterPage = {.titled = true},
    .exportPage = {.firstEntry = 0, .titled = true},
};

}  // namespace qb
