// Random bytes into the four introduction cutters, the 多玩 search cutter,
// the four book-list page cutters, the category and chapter-list cutters
// (with a third marker table, for their pages) and the chapter page cutters
// with the paragraph spacing, the word filter, the address resolution and the
// page composition (with a fourth).
// Nothing may crash or run on without end, and no cut may be longer than its page.
//
// Each input is cut five times: as it is, and four times as a page in which
// the low bytes stand for the markers the cutters look for (those of the
// introduction and search pages, of the book-list pages, of the category and
// contents pages, and of the chapter pages), behind a page head that reaches
// past the 100 bytes the cutters skip, so that the random pages get far into
// the cutters.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/appearance.h"
#include "base/gbk.h"
#include "base/html_clean.h"
#include "harvest/chapter_page.h"
#include "harvest/chapters.h"
#include "harvest/duowan.h"
#include "harvest/feiku.h"
#include "harvest/shapes/duowan_shape.h"
#include "harvest/shapes/feiku_shape.h"
#include "harvest/shapes/yanqing_shape.h"
#include "harvest/shapes/yuedu_shape.h"
#include "harvest/site_driver.h"
#include "harvest/yanqing.h"
#include "harvest/yuedu.h"

namespace {

constexpr std::string_view kBase = "http://book.example";

void Check(bool ok) {
  if (!ok) std::abort();
}

const std::vector<std::string>& Markers() {
  static const std::vector<std::string> markers = {
      qb::Gbk(qb::shapes::duowan::kIntroHeading),
      "<br>",
      std::string(qb::shapes::duowan::kIntroEnd),
      qb::Gbk(qb::shapes::yuedu::kIntroHeading),
      "</strong>",
      "<br />",
      qb::Gbk(qb::shapes::yuedu::kParamsEnd),
      qb::Gbk(qb::shapes::yanqing::kIntroHeading),
      "</table>",
      std::string(qb::shapes::feiku::kIntro),
      "</div>",
      "&nbsp;",
      "&nb",
      "sp;",
      qb::Gbk(qb::shapes::duowan::kSearchKeyword),
      "<li>",
      "<a href=\"" + std::string(kBase) + "/",
      "index.html\"",
      "\"_blank\">",
      "</a>",
      "<b>",
      "<",
      ">",
  };
  return markers;
}

// The markers of the book-list pages, for a second expansion.
const std::vector<std::string>& BookListMarkers() {
  static const std::vector<std::string> markers = {
      std::string(qb::shapes::duowan::kBookList),
      "<a href=\"",
      "\"",
      "_blank>",
      "<td align=\"left\">",
      qb::Gbk("\">下一页"),
      "<ul>",
      "</ul>",
      "novel/",
      ".html\" target",
      "</h2>",
      std::string(qb::shapes::yuedu::kBookIntroEnd),
      "...",
      "\">",
      qb::Gbk("下1页</a>"),
      "<a href=",
      qb::Gbk(qb::shapes::yanqing::kListHeader),
      qb::Gbk(qb::shapes::yanqing::kPager),
      "<tr bgcolor",
      "</tr>",
      "<a href=\"/love/",
      "/index",
      "<td>",
      "</td>",
      std::string(qb::shapes::feiku::kListText),
      "li2",
      "<a target=_blank href=\"/",
      "/List.shtm",
      "</li>",
      qb::Gbk("条 , 当前"),
      "</font>",
  };
  return markers;
}

std::string Expand(std::string_view data, const std::vector<std::string>& markers) {
  std::string page(110, ' ');
  for (const char c : data) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 1 && b <= markers.size()) {
      page += markers[b - 1];
    } else {
      page += c;
    }
  }
  return page;
}

// Every book takes at least its markers' bytes of the page, and a name list
// and its address list stay in step.
void CheckBooks(const qb::ListPair& books, size_t page, size_t perBook, size_t extra) {
  Check(books.names.size() == books.addresses.size());
  Check(books.names.size() <= page / perBook);
  size_t total = 0;
  for (size_t i = 0; i < books.names.size(); ++i) total += books.names[i].size() + books.addresses[i].size();
  Check(total <= page + books.names.size() * extra);
}

void CutBookLists(std::string_view page) {
  const qb::DuowanBookListPage duowan = qb::CutDuowanBookListPage(page, kBase);
  CheckBooks(duowan.books, page.size(), 20, 0);

  const qb::YueduBookListPage yuedu = qb::CutYueduBookListPage(page);
  CheckBooks(yuedu.books, page.size(), 20, 4);  // "《" and "》" are added
  Check(yuedu.intros.size() == yuedu.books.names.size());
  for (const auto& intro : yuedu.intros) Check(intro.size() <= page.size());

  static const size_t kYanqingAdded = qb::Gbk("\t\t\t【】\t\t\t『』\t\t\t\t\t\t\t♂\t\t\t♀").size();
  const qb::ListPair yanqing = qb::CutYanqingBookListPage(page);
  CheckBooks(yanqing, page.size(), 40, kYanqingAdded);
  // The cut into the block files' lines is the same cut, each line made one
  // line and ended by CR LF.
  {
    const qb::YanqingBookLines lines = qb::CutYanqingBookLines(page);
    qb::Lines names = yanqing.names, addresses = yanqing.addresses;
    for (std::string& line : names) qb::MakeOneLine(line);
    for (std::string& line : addresses) qb::MakeOneLine(line);
    Check(lines.names == qb::JoinLines(names) && lines.addresses == qb::JoinLines(addresses));
    Check(lines.size() == names.size() && lines.addressEnds.size() == addresses.size());
    Check(lines.nameEnds.empty() || lines.nameEnds.back() == lines.names.size());
    Check(lines.addressEnds.empty() || lines.addressEnds.back() == lines.addresses.size());
  }

  static const size_t kFeikuAdded = qb::Gbk("状态:【】更新时间：【】书名：『』作者：【】最新：【】").size();
  const qb::FeikuBookListPage feiku = qb::CutFeikuBookListPage(page);
  CheckBooks(feiku.books, page.size(), 60, kFeikuAdded);
  Check(feiku.listFound || feiku.books.names.empty());
}

// The markers of the category and contents pages, for a third expansion.
const std::vector<std::string>& ChapterMarkers() {
  static const std::vector<std::string> markers = {
      qb::Gbk(qb::shapes::duowan::kCategoriesHeading),
      "</ul>",
      "<li>",
      "href=\"",
      "\"",
      ">",
      "<span>",
      qb::Gbk(qb::shapes::yuedu::kCategoriesHeading),
      "<a href=\"",
      "<",
      "<strong>",
      "</strong>",
      std::string(qb::shapes::feiku::kCategories),
      "/Book/LN/",
      ".html",
      "</a>",
      std::string(qb::shapes::duowan::kContentsList),
      std::string(qb::shapes::duowan::kContentsEnd),
      std::string(qb::shapes::yuedu::kContentsList),
      qb::Gbk(qb::shapes::yuedu::kContentsEnd),
      "<li><a href=\"",
      qb::Gbk(qb::shapes::yanqing::kIntroHeading),
      "</body>",
      "<!--",
      "-->",
      qb::Gbk("·"),
      "/love",
      std::string(qb::shapes::feiku::kContentsList),
      std::string(qb::shapes::feiku::kContentsEnd),
      "<li><a",
      ".shtm",
      "\">",
      " ",
      "class",
      "=",
      "l14",
      "&nbsp;",
  };
  return markers;
}

// A category list: in step, and every entry takes its markers' bytes of the page.
void CheckCategories(const qb::ListPair& categories, size_t page, size_t perEntry, size_t extra) {
  Check(categories.names.size() == categories.addresses.size());
  Check(categories.names.size() <= page / perEntry);
  for (size_t i = 0; i < categories.names.size(); ++i)
    Check(categories.names[i].size() + categories.addresses[i].size() <= page + extra);
}

// A chapter list: entries take their markers' bytes, titles and addresses are
// pieces of the page (with the address's fixed parts), and the bar only moves
// forward from entry to entry.
void CheckChapters(const qb::ChapterListCut& cut, size_t page, size_t perEntry, size_t extra) {
  Check(cut.entries.size() <= page / perEntry);
  long position = cut.firstStep;
  for (const auto& entry : cut.entries) {
    Check(entry.title.size() <= page);
    Check(entry.address.size() <= page + extra);
    Check(entry.barBefore >= 0 && entry.barAfter >= 0);
    position += entry.barBefore + entry.barAfter;
  }
  // A list marker that is missing counts from -1, one before the page start.
  Check(position + cut.lastStep <= static_cast<long>(page) + 1);
}

void CutChapterLists(std::string_view page) {
  static const size_t kFeikuPrefix = qb::Gbk("网络原创-").size();
  qb::ListPair duowan{{"all"}, {"all"}};
  qb::CutDuowanCategories(page, kBase, duowan);
  Check(duowan.names.front() == "all");
  duowan.names.erase(duowan.names.begin());
  duowan.addresses.erase(duowan.addresses.begin());
  CheckCategories(duowan, page.size(), 18, kBase.size() + 16);
  qb::ListPair yuedu;
  qb::CutYueduCategories(page, kBase, yuedu);
  Check(yuedu.names.size() == 11 && yuedu.addresses.size() == 11);
  // Cuts whose markers are missing start again near the page start, so the
  // eleven may overlap; each one is still a piece of the page.
  for (size_t i = 0; i < 11; ++i)
    Check(yuedu.names[i].size() <= page.size() && yuedu.addresses[i].size() <= page.size() + kBase.size());
  qb::ListPair feiku;
  qb::CutFeikuCategories(page, feiku);
  CheckCategories(feiku, page.size(), 18, kFeikuPrefix);

  const qb::ChapterListCut one = qb::CutDuowanChapters(page);
  CheckChapters(one, page.size(), 19, 0);
  Check(one.entries.empty() || one.barMax > 0);
  const qb::ChapterListCut two = qb::CutYueduChapters(page);
  CheckChapters(two, page.size(), 15, 0);
  const qb::ChapterListCut three = qb::CutYanqingChapters(page, kBase);
  CheckChapters(three, page.size(), 14, kBase.size() + 10);
  Check(three.firstStep + three.lastStep + [&] {
    long sum = 0;
    for (const auto& e : three.entries) sum += e.barBefore + e.barAfter;
    return sum;
  }() == three.barMax);
  const qb::ChapterListCut four = qb::CutFeikuChapters(page, kBase, "b/1");
  CheckChapters(four, page.size(), 16, kBase.size() + 10);
  Check(four.moveBar || four.entries.empty());
  if (four.moveBar) {
    long sum = four.lastStep;
    for (const auto& e : four.entries) sum += e.barBefore + e.barAfter;
    Check(sum == four.barMax);
  }
  for (const auto& e : three.entries) Check(qb::CleanYanqingChapterTitle(e.title).size() <= e.title.size());
}

// The markers of the chapter pages, for a fourth expansion.
const std::vector<std::string>& ChapterPageMarkers() {
  static const std::vector<std::string> markers = {
      std::string(qb::shapes::duowan::kChapterText),
      "</h1>",
      "</div>",
      qb::Gbk("超时"),
      std::string(qb::shapes::yuedu::kChapterText),
      qb::Gbk(qb::shapes::yuedu::kNoticeStart),
      qb::Gbk(qb::shapes::yuedu::kNoticeEnd),
      std::string(qb::shapes::yanqing::kChapterText),
      "<a href=\"http://bbs.example",
      qb::Gbk(qb::shapes::yanqing::kIntroHeading),
      "</table>",
      std::string(qb::shapes::feiku::kPictureBlock),
      std::string(qb::shapes::feiku::kPictureBody),
      "src=\"",
      "book.example",
      std::string(qb::shapes::feiku::kChapterText),
      "<br>",
      "<br />",
      "<",
      "b",
      "r",
      ">",
      "/",
      qb::Gbk("啊中"),
  };
  return markers;
}

// The chapter page cutters give pieces of the page (飞库 adds its base to each
// block, and at most one block can reach back to the page start); the spacing
// only adds breaks; a filtered text holds no more of its phrase.
void CutChapterPages(std::string_view page) {
  const size_t n = page.size();
  const qb::ChapterText duowan = qb::CutDuowanChapterPage(page);
  Check(duowan.text.size() <= n || duowan.text == qb::ConnectFailedText());
  for (const bool book : {false, true}) {
    Check(qb::CutYueduChapterPage(page, book).text.size() <= n);
    Check(qb::CutYanqingChapterPage(page, book, "bbs.example").text.size() <= n);
  }
  const qb::ChapterText feiku = qb::CutFeikuChapterPage(page, kBase);
  Check(feiku.text == qb::DecodeFailedText() || feiku.text.size() <= 2 * n + (n / 19 + 1) * kBase.size());

  for (const int spacing : {0, 1, 3}) {
    std::string spaced(page);
    qb::SpaceParagraphs(spaced, spacing);
    if (spacing == 0) Check(spaced == page);
    Check(spaced.size() >= n && spaced.size() <= 4 * n);
  }

  // The phrase: the page's first bytes after the head.
  const std::string_view phrase = page.substr(std::min<size_t>(n, 110), 3);
  std::string filtered(page);
  qb::RemoveWord(filtered, phrase);
  Check(filtered.size() <= n);
  // Of valid text nothing of the phrase is left (a stray byte comes back as
  // "?", which could join a phrase that holds one).
  const auto valid = [](std::string_view text) { return qb::GbkToUtf16(text).find(u'\uFFFD') == std::u16string::npos; };
  if (valid(page) && valid(phrase)) {
    std::string again = filtered;
    qb::RemoveWord(again, phrase);
    Check(again == filtered);
  }

  const std::string_view address = page.substr(n / 2, 40);
  const std::string resolved = qb::ResolveChapterAddress(kBase, page.substr(0, 60), address);
  Check(address.empty() || (resolved.size() >= address.size() &&
                            resolved.compare(resolved.size() - address.size(), address.size(), address) == 0));

  qb::Appearance a;
  a.spacing = static_cast<int>(n % 4);
  const qb::ChapterPageShape shape{.inHtm = n % 2 == 0, .titled = n % 3 == 0, .spacingCoversHead = n % 5 == 0};
  // The page holds the text as the cleaner leaves it (hostile markup taken out), and only adds to it.
  Check(qb::ComposeChapterPage(shape, a, page.substr(0, 20), duowan.text, "").size() >=
        qb::CleanHtml(duowan.text).size());
}

void CutAll(std::string_view page) {
  static const std::string kNone = qb::Gbk("没有简介");
  const std::string duowan = qb::CutDuowanIntro(page);
  Check(duowan == kNone || duowan.size() <= page.size());
  Check(qb::CutYueduIntro(page).size() <= page.size());
  Check(qb::CutYanqingIntro(page).size() <= page.size());
  Check(qb::CutFeikuIntro(page).size() <= page.size());

  const qb::SearchResults found = qb::CutDuowanSearch(page, kBase);
  const auto& names = found.results.names;
  const auto& addresses = found.results.addresses;
  Check(names.size() == addresses.size());
  Check(found.keywordMarker || (names.empty() && !found.noneFound));
  Check(!found.noneFound || names.empty());
  // Every entry takes at least its markers' bytes of the page.
  Check(names.size() <= page.size() / 8);
  size_t total = 0;
  for (size_t i = 0; i < names.size(); ++i) total += names[i].size() + addresses[i].size();
  Check(total <= page.size());

  CutBookLists(page);
  CutChapterLists(page);
  CutChapterPages(page);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CutAll(bytes);
  CutAll(Expand(bytes, Markers()));
  CutAll(Expand(bytes, BookListMarkers()));
  CutAll(Expand(bytes, ChapterMarkers()));
  CutAll(Expand(bytes, ChapterPageMarkers()));
  return 0;
}
