/*
 * Builds the HTML pages of the sample sites, the two book shops and the notice as strings. A
 * builder looks up its book or category in the catalogue, writes the page between Head and kTail,
 * and sets the marker strings of harvest/shapes around the parts to be cut out, so the order of
 * those markers matters as much as their text. An unknown book, category or chapter gives nullopt.
 * Nothing is kept between calls: a page depends on the arguments and the catalogue alone. Text
 * stays UTF-8 throughout, whatever charset the head names.
 */
#include "demo/demo_pages.h"

#include <algorithm>
#include <vector>

#include "demo/demo_catalog.h"
#include "harvest/shapes/duowan_shape.h"
#include "harvest/shapes/feiku_shape.h"
#include "harvest/shapes/yanqing_shape.h"
#include "harvest/shapes/yuedu_shape.h"

namespace qb::demo {
namespace {

namespace duowan = shapes::duowan;
namespace yuedu = shapes::yuedu;
namespace yanqing = shapes::yanqing;
namespace feiku = shapes::feiku;

using std::to_string;

constexpr std::string_view kCrLf = "\r\n";

// The head every page starts with; it keeps the first marker of a page well
// past the first 100 bytes, where the cutters never look.
std::string Head(std::string_view title, std::string_view charset) {
  // The title goes in as it is, without escaping, so it has to be free of markup; callers pass
  // catalogue names and fixed words.
  std::string h = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n<html>\r\n<head>\r\n";
  h += "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=";
  h += charset;
  h += "\">\r\n<title>";
  h += title;
  h += "</title>\r\n<style type=\"text/css\">body{font-size:14px;margin:8px}a{color:#1a4d8f}</style>\r\n</head>\r\n"
       "<body>\r\n";
  return h;
}
constexpr std::string_view kTail = "</body>\r\n</html>\r\n";


// Rounds up, so 41 books at 20 a page make (41 + 19) / 20 = 3 pages. The floor of 1 gives an empty
// list a first page too.
int PageCount(int books, int perPage) { return std::max(1, (books + perPage - 1) / perPage); }

// One paragraph as the sites show it: indented, followed by two breaks.
std::string Paragraph(std::string_view text) { return "&nbsp;&nbsp;&nbsp;&nbsp;" + std::string(text) + "<br><br>\r\n"; }

// Paragraphs as the sites show them, with the chapter's pictures among them
// where `pictureTag` (its "#" standing for the picture's number) is given.
std::string ChapterBody(const Book& book, int chapter, std::string_view pictureTag) {
  // An empty pictureTag turns the pictures off, whatever the chapter has. A picture goes in after
  // its paragraph, so the text never starts with one.
  std::string text;
  const auto paragraphs = ChapterParagraphs(book, chapter);
  const int pictures = ChapterPictures(book, chapter);
  int shown = 0;
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    text += Paragraph(paragraphs[i]);
    // The pictures spread over the text: one after the first paragraph, the
    // next a half (two pictures) further on.
    const size_t at = static_cast<size_t>(shown) * paragraphs.size() / static_cast<size_t>(std::max(pictures, 1));
    // With 30 paragraphs and 2 pictures, at is 0 for the first and 1 * 30 / 2 = 15 for the second.
    // The max above only keeps a chapter without pictures from dividing by zero.
    if (!pictureTag.empty() && shown < pictures && i == at) {
      std::string tag(pictureTag);
      // A tag that is given must hold a "#": without one find returns npos and replace throws
      // std::out_of_range. shown is raised first, so pictures are numbered from 1.
      tag.replace(tag.find('#'), 1, to_string(++shown));
      text += tag + "<br><br>\r\n";
    }
  }
  return text;
}

// ----- 多玩 -----

constexpr std::string_view kUtf8 = "utf-8";

// origin comes without a slash at its end, as the path is appended directly.
std::string DuowanBase(std::string_view origin) { return std::string(origin) + "/duowan"; }

// Category 0 stands for the whole list: all_1.html, against c3_2.html for page 2 of category 3.
std::string DuowanCategoryFile(int category, int page) {
  return (category == 0 ? std::string("all") : "c" + to_string(category)) + "_" + to_string(page) + ".html";
}

std::string DuowanNav(std::string_view origin) {
  std::string nav = "<div class=\"sidebar\">\r\n<h3>" + std::string(duowan::kCategoriesHeading) + "</h3>\r\n<ul>\r\n";
  for (const Category& c : Categories(1)) {
    nav += "<li><a href=\"" + DuowanCategoryFile(c.id, 1) + "\">" + c.name + std::string(duowan::kCategoryNameEnd) + "(" + to_string(c.count) +
           ")</span></a></li>\r\n";
  }
  nav += "</ul>\r\n<p><a href=\"" + DuowanBase(origin) + "/\">返回首页</a></p>\r\n</div>\r\n";
  return nav;
}

}  // namespace

// Works byte by byte, which suits UTF-8 because the four characters are ASCII and never part of a
// longer sequence. An apostrophe stays as it is, so the result fits text and double-quoted
// attributes but not single-quoted ones.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// category is 0 for all books or an id from 1 to 6; site 1 numbers its categories without gaps, so
// id - 1 is the index into cats.
MaybePage DuowanListPage(std::string_view origin, int category, int page) {
  const auto& cats = Categories(1);
  if (category < 0 || category > static_cast<int>(cats.size())) return std::nullopt;
  const int books = category == 0 ? BookCount(1) : cats[static_cast<size_t>(category - 1)].count;
  const int pages = PageCount(books, kDuowanPerPage);
  if (page < 1 || page > pages) return std::nullopt;
  const std::string title = category == 0 ? "全部完本" : cats[static_cast<size_t>(category - 1)].name;

  std::string p = Head("多玩文学博客 - " + title + " - 第" + to_string(page) + "页", kUtf8);
  p += "<div class=\"top\"><a href=\"" + DuowanBase(origin) + "/\">多玩文学博客</a> &gt; 完本小说 &gt; " + title +
       "</div>\r\n";
  p += DuowanNav(origin);
  p += "<div class=\"" + std::string(duowan::kBookList) + "\">\r\n<h2>" + title + "</h2>\r\n<ul>\r\n";
  // i counts within the chosen list. In category 2 the fourth book (i = 3) is 3 * 6 + 1 = 19 of
  // the whole list, and BookAt gives 19 % 6 = 1, the index of that same category. This holds only
  // while the six categories are equally long.
  for (int i = (page - 1) * kDuowanPerPage; i < std::min(books, page * kDuowanPerPage); ++i) {
    // The categories take every sixth book of the whole list.
    const Book b = BookAt(1, category == 0 ? i : i * 6 + (category - 1));
    p += "<li><a href=\"" + DuowanBase(origin) + "/" + BookAddress(b) + "index.html\" target=" + std::string(duowan::kBookLinkEnd) + "《" + b.name +
         "》 作者：" + b.author + "</a> " + UpdateDate(b) + "</li>\r\n";
  }
  p += "</ul>\r\n</div>\r\n";
  // The next-page link stands first in the pager; on the last page it names that page.
  p += "<table class=\"pager\"><tr>" + std::string(duowan::kPagerCell) + "<a href=\"" +
       DuowanCategoryFile(category, std::min(page + 1, pages)) + "\">" + std::string(duowan::kNextPage) + "</a></td>";
  p += "<td align=\"right\">";
  // Unlike the next link, this one is left out at the end of its range, on page 1.
  if (page > 1) p += "<a href=\"" + DuowanCategoryFile(category, page - 1) + "\">上一页</a> ";
  p += "第" + to_string(page) + "页 / 共" + to_string(pages) + "页</td></tr></table>\r\n";
  p += kTail;
  return p;
}

MaybePage DuowanHomePage(std::string_view origin) {
  std::string p = Head("多玩文学博客", kUtf8);
  p += "<h1>多玩文学博客</h1>\r\n<p><a href=\"" + DuowanBase(origin) +
       "/include/finish/all_1.html\">全部完本小说</a></p>\r\n";
  p += DuowanNav(origin);
  p += kTail;
  return p;
}

// Every chapter from 1 to the last stands in one contents list. The book is computed anew at each
// call, so chapters added to a serial show up the next time.
MaybePage DuowanBookPage(std::string_view origin, int number) {
  const auto book = BookByNumber(1, number);
  if (!book) return std::nullopt;
  const std::string base = DuowanBase(origin);
  std::string p = Head("《" + book->name + "》 - 多玩文学博客", kUtf8);
  p += "<div class=\"bookinfo\">\r\n<h1>《" + book->name + "》</h1>\r\n<p>作者：" + book->author + "　类别：" +
       Categories(1)[static_cast<size_t>(book->category)].name + "　状态：" + (book->serial ? "连载中" : "已完本") +
       "</p>\r\n</div>\r\n";
  std::string intro;
  for (const auto& line : IntroLines(*book)) intro += line;
  // The intro sits between its heading and its end marker, and the contents list follows with a
  // pair of its own; each start needs its end after it in the page.
  p += "<div class=\"wzjj\"><h3>" + std::string(duowan::kIntroHeading) + "</h3><br>" + intro + "<br></div>\r\n" +
       std::string(duowan::kIntroEnd) + "\r\n";
  p += std::string(duowan::kContentsList) + " class=\"chapters\">\r\n<ul>\r\n";
  for (int c = 1; c <= book->chapters; ++c) {
    p += "<li><a href=\"" + base + "/" + BookAddress(*book) + to_string(c) + ".html\">" + ChapterTitle(*book, c) +
         "&nbsp;</a></li>\r\n";
  }
  p += "</ul>\r\n</div>\r\n" + std::string(duowan::kContentsEnd) + "\r\n";
  p += kTail;
  return p;
}

MaybePage DuowanChapterPage(std::string_view origin, int number, int chapter) {
  const auto book = BookByNumber(1, number);
  if (!book || chapter < 1 || chapter > book->chapters) return std::nullopt;
  const std::string base = DuowanBase(origin);
  // The # stays in the template for ChapterBody to fill in: if book 1001 has pictures, its chapter
  // 3 shows 1001_3_1.png and then 1001_3_2.png.
  const std::string picture =
      "<img src='" + base + "/pics/" + to_string(number) + "_" + to_string(chapter) + "_#.png' alt='插图'>";
  std::string p = Head(ChapterTitle(*book, chapter) + " - 《" + book->name + "》", kUtf8);
  p += "<div class=\"top\"><a href=\"index.html\">《" + book->name + "》目录</a></div>\r\n";
  p += std::string(duowan::kChapterText) + "<h1>" + ChapterTitle(*book, chapter) + "</h1>\r\n" +
       ChapterBody(*book, chapter, picture) + "</div>\r\n";
  p += "<p class=\"pager\">";
  // Links are relative, as the chapters and index.html share the book's folder; the first chapter
  // has no link back and the last none forward.
  if (chapter > 1) p += "<a href=\"" + to_string(chapter - 1) + ".html\">上一章</a> ";
  p += "<a href=\"index.html\">目录</a>";
  if (chapter < book->chapters) p += " <a href=\"" + to_string(chapter + 1) + ".html\">下一章</a>";
  p += "</p>\r\n";
  p += kTail;
  return p;
}

// Always gives a page, without a list if nothing matches. The keyword is compared byte for byte
// with the UTF-8 names, so it has to arrive as UTF-8.
std::string DuowanSearchPage(std::string_view origin, std::string_view keyword) {
  std::vector<Book> found;
  // find would place an empty keyword in every name, so it is shut out here; the search also ends
  // at 50 hits.
  if (!keyword.empty()) {
    for (int i = 0; i < BookCount(1) && found.size() < 50; ++i) {
      Book b = BookAt(1, i);
      if (b.name.find(keyword) != std::string::npos) found.push_back(std::move(b));
    }
  }
  std::string p = Head("多玩文学博客 - 搜索", kUtf8);
  p += "<div class=\"search\">搜索结果　" + std::string(duowan::kSearchKeyword) + "<b>" + HtmlEscape(keyword) + "</b>　共找到" + to_string(found.size()) +
       "本</div>\r\n";
  if (!found.empty()) {
    p += "<ul>\r\n";
    for (const Book& b : found) {
      std::string name = b.name;
      // found holds only names with the keyword in them, so at is never npos. The keyword goes in
      // unescaped here since it is part of a catalogue name; the heading above shows it as typed
      // and therefore escapes it.
      const size_t at = name.find(keyword);
      name.replace(at, keyword.size(), "<font color=red>" + std::string(keyword) + "</font>");
      p += "<li><a href=\"" + DuowanBase(origin) + "/" + BookAddress(b) + "index.html\" target=" + std::string(duowan::kSearchLinkEnd) + "《" + name +
           "》</a> 作者：" + b.author + " " + (b.serial ? "连载中" : "已完本") + "</li>\r\n";
    }
    p += "</ul>\r\n";
  }
  p += kTail;
  return p;
}

// ----- 小说阅读网 -----

namespace {

// Only named in the meta line: the builders do not convert their text, so the bytes sent out must
// be encoded to match.
constexpr std::string_view kGbk = "gbk";

// The first page has an address of its own, /ch/all/3.html, and later ones lie below it,
// /ch/all/3/2.html.
std::string YueduListUrl(int category, int page) {
  return page == 1 ? "/ch/all/" + to_string(category) + ".html"
                   : "/ch/all/" + to_string(category) + "/" + to_string(page) + ".html";
}

// The pointer leads into the static category table and stays valid; nullptr means an unknown id,
// which YueduListPage turns into nullopt.
const Category* YueduCategory(int id) {
  for (const Category& c : Categories(2)) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

}  // namespace

std::string YueduCategoryPage() {
  std::string p = Head("小说阅读网 - 全部分类", kGbk);
  p += "<div class=\"logo\">小说阅读网</div>\r\n<div class=\"sort\"><h2>" + std::string(yuedu::kCategoriesHeading) +
       "</h2>\r\n";
  const auto& cats = Categories(2);
  for (size_t k = 0; k < cats.size(); ++k) {
    const std::string link = "<a href=\"" + YueduListUrl(cats[k].id, 1) + "\">";
    // The last category stands out in bold.
    p += k + 1 < cats.size() ? link + cats[k].name + "</a> | " : link + std::string(yuedu::kBoldOpen) + cats[k].name + std::string(yuedu::kBoldClose) + "</a>";
  }
  p += "\r\n</div>\r\n";
  p += kTail;
  return p;
}

MaybePage YueduListPage(std::string_view origin, int category, int page) {
  const Category* cat = YueduCategory(category);
  if (!cat) return std::nullopt;
  const int pages = PageCount(cat->count, kYueduPerPage);
  if (page < 1 || page > pages) return std::nullopt;
  std::string p = Head("小说阅读网 - " + cat->name + " - 第" + to_string(page) + "页", kGbk);
  p += "<div class=\"top\"><a href=\"/\">小说阅读网</a> &gt; " + cat->name + "</div>\r\n";
  p += "<div class=\"list\">\r\n<ul>\r\n";
  // Indexes run through the whole site. Category 2 has 43 books from 24 on, so with 20 a page its
  // third page starts at 64 and the end of the category cuts it off at 67.
  const int first = cat->first + (page - 1) * kYueduPerPage;
  for (int i = first; i < std::min(cat->first + cat->count, first + kYueduPerPage); ++i) {
    const Book b = BookAt(2, i);
    std::string intro;
    const auto lines = IntroLines(b);
    for (size_t l = 0; l < lines.size(); ++l) intro += (l ? "\r\n" : "") + lines[l];
    p += "<li><h2><a href=\"/" + std::string(yuedu::kBookLink) + to_string(b.number) + ".html\" target=\"_blank\"><b>" + b.name +
         "</b></a> 作者：" + b.author + " 字数：" + WordCount(b) + "</h2>" + intro +
         std::string(yuedu::kBookIntroEnd) + "</div></li>\r\n";
  }
  p += "</ul>\r\n";
  // Page 1 shows itself unlinked; from seven pages on the pager skips to the last one.
  p += "<div class=\"pagelink\">";
  auto link = [&](int n, const std::string& text) {
    return "<a href=\"" + YueduListUrl(category, n) + "\">" + text + "</a> ";
  };
  if (page > 1) p += link(page - 1, "上1页");
  // Up to six pages all get a number. With 11 pages the row reads 1 2 3 4 5 ... 11, and pages 6 to
  // 10 are reached through the previous and next links.
  const int shown = pages > 6 ? 5 : pages;
  for (int n = 1; n <= shown; ++n) p += n == page ? "<b>" + to_string(n) + "</b> " : link(n, to_string(n));
  if (pages > 6) p += "... " + (page == pages ? "<b>" + to_string(pages) + "</b> " : link(pages, to_string(pages)));
  if (page < pages) p += link(page + 1, std::string(yuedu::kNextPage));
  p += "</div>\r\n</div>\r\n";
  // Suggestions under the list link books too; they lie past the list's end.
  p += "<div class=\"hot\">热门推荐：";
  for (int k = 0; k < 3; ++k) {
    // The remainder keeps the index within the site's list however late the category starts.
    const Book b = BookAt(2, (cat->first + 7 * k + 3) % BookCount(2));
    p += "<a href=\"/novel/" + to_string(b.number) + ".html\" target=\"_blank\">" + b.name + "</a> ";
  }
  p += "</div>\r\n";
  (void)origin;
  p += kTail;
  return p;
}

MaybePage YueduBookPage(std::string_view origin, int number) {
  const auto book = BookByNumber(2, number);
  if (!book) return std::nullopt;
  std::string p = Head("《" + book->name + "》 - 小说阅读网", kGbk);
  // The notice repeats name, author and chapter count inside its own pair of markers, ahead of the
  // data proper, so the two blocks have to be told apart by those markers.
  p += "<div class=\"notice\">" + std::string(yuedu::kNoticeStart) + "小说阅读网公告：《" + book->name + "》由" + book->author +
       "创作，全书共" + to_string(book->chapters) + "章，" + (book->serial ? "正在连载。" : "已经完本。") +
       std::string(yuedu::kNoticeEnd) + "</div>\r\n";
  p += "<div class=\"info\"><!--开始书的参数--><h1>" + book->name + "</h1>作者：" + book->author + "<br />类别：" +
       Categories(2)[static_cast<size_t>(book->category)].name + "<br />字数：" + WordCount(*book) +
       "<br /><strong>" + std::string(yuedu::kIntroHeading) + "：</strong>";
  for (const auto& line : IntroLines(*book)) p += line;
  p += "<br />" + std::string(yuedu::kParamsEnd) + "</div>\r\n";
  p += "<div class=\"" + std::string(yuedu::kContentsList) + "\"><h2>" + book->name + " 章节目录</h2>\r\n<ul>\r\n";
  for (int c = 1; c <= book->chapters; ++c) {
    p += "<li><a href=\"" + std::string(origin) + "/yuedu/novel/" + to_string(number) + "/" + to_string(c) +
         ".html\">" + ChapterTitle(*book, c) + "</a></li>\r\n";
  }
  p += "</ul>\r\n</div>" + std::string(yuedu::kContentsEnd) + "\r\n";
  p += kTail;
  return p;
}

MaybePage YueduChapterPage(std::string_view origin, int number, int chapter) {
  const auto book = BookByNumber(2, number);
  if (!book || chapter < 1 || chapter > book->chapters) return std::nullopt;
  std::string p = Head(ChapterTitle(*book, chapter) + " - " + book->name, kGbk);
  p += "<h1>" + ChapterTitle(*book, chapter) + "</h1>\r\n";
  // The ad frame opens inside the content block, ahead of the marker that the text follows. The
  // empty tag given to ChapterBody keeps pictures off this page, even for books that have them
  // set.
  p += "<div id=\"content\"><iframe src=\"" + std::string(origin) +
       "/yuedu/ad.htm\" width=\"468\" height=\"60\" frameborder=\"0\" scrolling=\"no\">" + std::string(yuedu::kChapterText) +
       "\r\n" +
       ChapterBody(*book, chapter, {}) + "</div>\r\n";
  p += "<p><a href=\"" + std::string(origin) + "/yuedu/partlist/" + to_string(number) + "/\">返回目录</a></p>\r\n";
  p += kTail;
  return p;
}

// ----- 言情小说吧 -----

MaybePage YanqingListPage(std::string_view origin, int page) {
  // Only page numbers below 1 are refused. Past the last page the loop below has no turns, and the
  // answer is a page with the header and the pager row but no books.
  if (page < 1) return std::nullopt;
  const int pages = PageCount(BookCount(3), kYanqingPerPage);
  std::string p = Head("言情小说吧 - 全部作品 - 第" + to_string(page) + "页", kGbk);
  p += "<div class=\"top\">言情小说吧 &gt; 全部作品</div>\r\n<table class=\"list\" width=\"760\">\r\n";
  p += "<tr class=\"head\"><td>书名</td><td>作者</td><td>类别</td><td>字数</td><td>" + std::string(yanqing::kListHeader) +
       "</td><td>更新</td></tr>\r\n";
  static constexpr std::string_view kKinds[] = {"都市言情", "古代言情", "青春校园", "幻想言情", "婚恋家庭"};
  for (int i = (page - 1) * kYanqingPerPage; i < std::min(BookCount(3), page * kYanqingPerPage); ++i) {
    const Book b = BookAt(3, i);
    // This site has no categories, so the kind comes from the book's number: 1001 % 5 = 1 gives
    // 古代言情. The author's id is made from the number too, so two books of one author may carry
    // different ids.
    p += std::string(yanqing::kRow) + "=\"" + std::string(i % 2 ? "#F7F7F7" : "#FFFFFF") + "\"><td><a href=\"/love/" +
         to_string(b.number) + "/index.html\" target=\"_blank\">《" + b.name +
         "》</a></td><td><a href=\"/author.php?id=" + to_string(b.number % 997) + "\">" + b.author + "</a></td><td>" +
         std::string(kKinds[b.number % 5]) + "</td><td>" + WordCount(b) + "</td><td>" + to_string(Clicks(b)) +
         "</td><td>" + UpdateDate(b) + "</td></tr>\r\n";
  }
  // The pager opens with the same row marker as the books, so a walk over the rows meets it last.
  // Its entries are plain words without links; the page number and the total show where the list
  // ends.
  p += std::string(yanqing::kRow) + "=\"#E8E8E8\"><td colspan=\"6\">共" + to_string(BookCount(3)) + "本 " +
       std::string(yanqing::kPager) + " [上一页] [下一页] [尾页] 第" + to_string(page) + "/" + to_string(pages) + "页</td></tr>\r\n";
  p += "</table>\r\n";
  (void)origin;
  p += kTail;
  return p;
}

namespace {

// Both the book page and the chapter page take the anchor from here, so its wording stays the same
// on both.
std::string YanqingForumAnchor(std::string_view origin) {
  // The chapter text of this site ends where the link to its forum begins.
  return "<a href=\"" + std::string(origin) + "/yanqing/bbs/\">言情论坛</a>";
}

}  // namespace

MaybePage YanqingBookPage(std::string_view origin, int number) {
  const auto book = BookByNumber(3, number);
  if (!book) return std::nullopt;
  std::string p = Head("《" + book->name + "》 - 言情小说吧", kGbk);
  p += "<table width=\"760\" align=\"center\"><tr><td class=\"title\">《" + book->name + "》</td></tr>\r\n";
  p += "<tr><td>作者：" + book->author + "　字数：" + WordCount(*book) + "　更新：" + UpdateDate(*book) +
       "</td></tr>\r\n";
  p += "<tr><td class=\"intro\">" + std::string(yanqing::kIntroHeading) + "</td></tr><tr><td>";
  const auto lines = IntroLines(*book);
  for (size_t l = 0; l < lines.size(); ++l) p += lines[l] + (l + 1 < lines.size() ? "<br>\r\n" : "");
  p += "</td></tr></table>\r\n";
  p += "<table width=\"760\" align=\"center\" class=\"chapters\"><tr><td>\r\n";
  for (int c = 1; c <= book->chapters; ++c) {
    p += std::string(yanqing::kChapterDot) + "<a href=\"/love/" + to_string(number) + "/" + to_string(c) + ".html\" class=l14>" + ChapterTitle(*book, c) +
         "</a>\r\n";
  }
  p += "</td></tr></table>\r\n<!-- 章节列表结束 -->\r\n";
  p += "<div class=\"foot\">欢迎到" + YanqingForumAnchor(origin) + "与书友交流</div>\r\n";
  p += kTail;
  return p;
}

MaybePage YanqingChapterPage(std::string_view origin, int number, int chapter) {
  const auto book = BookByNumber(3, number);
  if (!book || chapter < 1 || chapter > book->chapters) return std::nullopt;
  std::string p = Head(ChapterTitle(*book, chapter) + " - 《" + book->name + "》", kGbk);
  p += "<div class=\"nav\"><a href=\"/love/" + to_string(number) + "/index.html\">返回目录</a></div>\r\n";
  // Title and text stand in two rows, so what follows the marker begins with the heading and goes
  // on with the text.
  p += "<table width=\"760\" align=\"center\"><tr>" + std::string(yanqing::kChapterText) + "<h2>" +
       ChapterTitle(*book, chapter) +
       "</h2></td></tr>\r\n<tr><td class=\"content\">\r\n" + ChapterBody(*book, chapter, {}) + "</td></tr></table>\r\n";
  // This sentence stands ahead of the forum link that ends the text, so by that rule it still
  // falls within the text.
  p += "<div class=\"foot\">本书首发于言情小说吧，欢迎到" + YanqingForumAnchor(origin) + "讨论</div>\r\n";
  p += kTail;
  return p;
}

std::string YanqingForumPage() {
  std::string p = Head("言情论坛", kGbk);
  p += "<h1>言情论坛</h1>\r\n<p>这里是示例站点的论坛，暂时还没有帖子。</p>\r\n";
  p += kTail;
  return p;
}

// ----- 飞库 -----

namespace {

// Ids have gaps here (1 to 6, 21 to 24, 31 to 33), so they are looked up and not used as indexes.
const Category* FeikuCategory(int classId) {
  for (const Category& c : Categories(4)) {
    if (c.id == classId) return &c;
  }
  return nullptr;
}

// The folder has to be that of the book's category: 30001 is found under xuanhuan and nowhere
// else, so each book has one address.
std::optional<Book> FeikuBook(std::string_view folder, int number) {
  auto book = BookByNumber(4, number);
  if (!book || Categories(4)[static_cast<size_t>(book->category)].folder != folder) return std::nullopt;
  return book;
}

}  // namespace

std::string FeikuCategoryPage() {
  std::string p = Head("飞库手机电子书 - 完本分类", kGbk);
  p += "<div id=\"sub1\" class=\"menu\"><a href=\"/\">飞库首页</a></div>\r\n<div " + std::string(feiku::kCategories) +
       " class=\"sortlist\">\r\n";
  const auto& cats = Categories(4);
  auto link = [](const Category& c) { return "<a href=\"/Book/LN/" + to_string(c.id) + ".html\">" + c.name + "</a>"; };
  // Each turn takes one run of equal groups. cats[k] itself matches, so end passes k and the loop
  // always moves on; the list opened for a group is closed by the next turn, the last one after
  // the loop.
  for (size_t k = 0; k < cats.size();) {
    const std::string group = cats[k].group;
    size_t end = k;
    while (end < cats.size() && cats[end].group == group) ++end;
    if (k > 0) p += "</ul>\r\n";
    p += "<h3>" + group + "</h3>\r\n<ul>\r\n";
    // Two categories a line; a group with an odd count ends with a single one.
    for (size_t j = k; j < end; j += 2) {
      p += "<li>" + link(cats[j]);
      if (j + 1 < end) p += " " + link(cats[j + 1]);
      p += "</li>\r\n";
    }
    k = end;
  }
  p += "</ul>\r\n</div>\r\n";
  p += kTail;
  return p;
}

MaybePage FeikuListPage(int classId, int page) {
  const Category* cat = FeikuCategory(classId);
  if (!cat) return std::nullopt;
  const int pages = PageCount(cat->count, kFeikuPerPage);
  if (page < 1 || page > pages) return std::nullopt;
  std::string p = Head("飞库手机电子书 - " + cat->name, kGbk);
  p += "<div id=\"CrListTitle\">" + cat->group + " &gt; " + cat->name +
       "　序号 | 书名 | 最新章节 | 更新时间 | 作者 | 状态</div>\r\n";
  p += std::string(feiku::kListText) + "\r\n";
  const int first = cat->first + (page - 1) * kFeikuPerPage;
  for (int i = first; i < std::min(cat->first + cat->count, first + kFeikuPerPage); ++i) {
    const Book b = BookAt(4, i);
    const std::string path = "/" + BookAddress(b);
    // The position counts within the category and runs on across pages. The newest chapter is the
    // one numbered b.chapters, so its link and title change as a serial grows.
    p += "<ul><li class=\"li1\">" + to_string(i - cat->first + 1) + "</li><li class=\"li2\"><a target=_blank href=\"" +
         path + "/List.shtm\">[目录]</a> <a target=_blank href=\"/book/" + to_string(b.number) + "/Index.html\"><b>" +
         b.name + "</b></a></li><li class=\"li3\"><a target=_blank href=\"" + path + "/" + to_string(b.chapters) +
         ".shtm\">" + ChapterTitle(b, b.chapters) + "</a></li><li class=\"li4\">" + UpdateDate(b) +
         "</li><li class=\"li5\"><a href=\"/Author/" + to_string(b.number % 503) + ".html\">" + b.author +
         "</a></li><li class=\"li6\">&nbsp;" + (b.serial ? "连载中" : "已完成") + "</li></ul>\r\n";
  }
  p += "</div>\r\n";
  p += "<div class=\"pager\">共 " + to_string(cat->count) + " " + std::string(feiku::kPagerCount) + " <font color=red>" + to_string(page) +
       "</font>/<b>" + to_string(pages) + "</b> 页 ";
  // Links appear only where there is a page to go to, so a missing 下一页 marks the last page.
  if (page > 1) {
    p += "<a href=\"/Book/ShowBookList.aspx?nclassid=" + to_string(classId) + "&page=" + to_string(page - 1) +
         "\">上一页</a> ";
  }
  if (page < pages) {
    p += "<a href=\"/Book/ShowBookList.aspx?nclassid=" + to_string(classId) + "&page=" + to_string(page + 1) +
         "\">下一页</a>";
  }
  p += "</div>\r\n";
  p += kTail;
  return p;
}

MaybePage FeikuIntroPage(int number) {
  const auto book = BookByNumber(4, number);
  if (!book) return std::nullopt;
  std::string p = Head("《" + book->name + "》 - 飞库手机电子书", kGbk);
  p += "<div id=\"CrbsTitle\"><h1>" + book->name + "</h1>作者：" + book->author + "　" +
       (book->serial ? "连载中" : "已完成") + "</div>\r\n";
  // The cover takes chapter 0 and picture 1 in the same naming that chapter pictures use: book,
  // chapter, picture.
  p += "<div id=\"CrbsPic\"><img src=\"/pic/" + to_string(number) + "_0_1.png\" alt=\"封面\"></div>\r\n";
  p += std::string(feiku::kIntro);
  const auto lines = IntroLines(*book);
  for (size_t l = 0; l < lines.size(); ++l)
    p += "&nbsp;&nbsp;&nbsp;&nbsp;" + lines[l] + (l + 1 < lines.size() ? "<br>\r\n" : "");
  p += "</div>\r\n<p><a href=\"/" + BookAddress(*book) + "/List.shtm\">开始阅读</a></p>\r\n";
  p += kTail;
  return p;
}

MaybePage FeikuContentsPage(std::string_view folder, int number) {
  const auto book = FeikuBook(folder, number);
  if (!book) return std::nullopt;
  std::string p = Head("《" + book->name + "》 章节目录 - 飞库手机电子书", kGbk);
  p += std::string(feiku::kContentsList) + "\r\n<h2>" + book->name + "</h2>\r\n<ul>\r\n<li class=\"juan\">正文</li>\r\n";
  // Links are relative: List.shtm and the chapter files share the folder of the book's address.
  for (int c = 1; c <= book->chapters; ++c) {
    p += "<li><a href=\"" + to_string(c) + ".shtm\">" + ChapterTitle(*book, c) + "</a></li>\r\n";
  }
  p += "</ul>\r\n</div>\r\n" + std::string(feiku::kContentsEnd) + "</div>\r\n";
  p += kTail;
  return p;
}

MaybePage FeikuChapterPage(std::string_view folder, int number, int chapter) {
  const auto book = FeikuBook(folder, number);
  if (!book || chapter < 1 || chapter > book->chapters) return std::nullopt;
  std::string p = Head(ChapterTitle(*book, chapter) + " - " + book->name, kGbk);
  p += "<h1>" + ChapterTitle(*book, chapter) + "</h1>\r\n";
  const int pictures = ChapterPictures(*book, chapter);
  if (pictures == 0) {
    p += std::string(feiku::kChapterText) + ChapterBody(*book, chapter, {}) + "</div>\r\n";
  } else {
    // A picture chapter comes in blocks: each a picture, with a site-relative
    // address, and the part of the text that follows it.
    const auto paragraphs = ChapterParagraphs(*book, chapter);
    // Rounded up so that no paragraph is left over: 31 paragraphs for 2 pictures give 16, hence
    // blocks of 16 and 15. pictures is at least 1 in this branch, so the division holds.
    const size_t share = (paragraphs.size() + static_cast<size_t>(pictures) - 1) / static_cast<size_t>(pictures);
    for (int k = 1; k <= pictures; ++k) {
      p += std::string(feiku::kPictureBlock) + " class=\"front\">" + std::string(feiku::kPictureBody) + "<img src=\"/pic/" + to_string(number) + "_" +
           to_string(chapter) + "_" + to_string(k) + ".png\" border=\"0\" alt=\"插图\"><br><br>\r\n";
      for (size_t i = share * static_cast<size_t>(k - 1);
           i < std::min(paragraphs.size(), share * static_cast<size_t>(k)); ++i)
        p += Paragraph(paragraphs[i]);
      p += "</div></div>\r\n";
    }
  }
  p += "<p><a href=\"List.shtm\">返回目录</a></p>\r\n";
  p += kTail;
  return p;
}

// ----- the book shops -----

std::string ShopSearchPage(int shop, std::string_view keyword, bool byAuthor) {
  struct Hit {
    std::string name, author;
    int chapters;
  };
  std::vector<Hit> hits;
  constexpr size_t kShown = 20;
  if (!keyword.empty()) {
    // Both loops stop at 20 hits. A keyword without hits has BookAt compute all 15,207 books of
    // the four sites (240, 1,309, 12,345 and 1,313).
    for (int site = 1; site <= 4 && hits.size() < kShown; ++site) {
      for (int i = 0; i < BookCount(site) && hits.size() < kShown; ++i) {
        Book b = BookAt(site, i);
        // Shop 2 looks in names and authors alike and takes no notice of byAuthor; shop 1 looks in
        // the one field that byAuthor picks.
        const bool found = (shop == 2 || !byAuthor) && b.name.find(keyword) != std::string::npos;
        if (!found && !((shop == 2 || byAuthor) && b.author.find(keyword) != std::string::npos)) continue;
        // Another site's book of the same name and author is the same printed book.
        if (std::none_of(hits.begin(), hits.end(), [&](const Hit& h) { return h.name == b.name && h.author == b.author; }))
          hits.push_back({std::move(b.name), std::move(b.author), b.chapters});
      }
    }
  }
  static constexpr std::string_view kPress[] = {"示例文艺出版社", "青灯书局", "晚晴出版社", "山河文化"};
  const std::string shopName = shop == 1 ? "卓越网" : "当当网";
  std::string p = Head(shopName + " - 图书搜索", kGbk);
  p += "<div class=\"logo\">" + shopName + "</div>\r\n<div class=\"search\">";
  if (keyword.empty()) {
    p += "请输入要搜索的书名或作者。";
  } else {
    p += std::string(shop == 1 ? (byAuthor ? "按作者" : "按书名") : "") + "搜索“" + HtmlEscape(keyword) + "”，共找到" +
         to_string(hits.size()) + "种图书";
  }
  p += "</div>\r\n";
  if (!hits.empty()) {
    p += "<ul class=\"result\">\r\n";
    for (const Hit& h : hits) {
      // The price follows the length: 12 chapters cost 18 + 1 = 19, 200 cost 43. The press is
      // drawn from the same count, so a book keeps both from search to search while its length
      // stays.
      const int yuan = 18 + h.chapters / 8;
      p += "<li><b>《" + HtmlEscape(h.name) + "》</b> " + HtmlEscape(h.author) + " 著　" +
           std::string(kPress[static_cast<size_t>(h.chapters) % std::size(kPress)]) + "　定价：￥" + to_string(yuan) +
           ".00</li>\r\n";
    }
    p += "</ul>\r\n";
  }
  p += "<p class=\"note\">这里是示例书店：书目都是为试用本程序而写的样书，不能购买。</p>\r\n";
  p += kTail;
  return p;
}

// ----- the maker's services -----

std::string NoticePage() {
  // A fragment, not a page: it has no head or tail and names no charset, so it takes on that of
  // the page it is put into.
  return "<div align=\"center\" "
         "style=\"font-size:12px;color:#666666\">示例站点公告：这里的书都是为试用本程序而写的样书，"
         "书名、作者与正文纯属虚构。</div>";
}

std::string ForumPage() {
  std::string p = Head("Quillbay 书友论坛", kGbk);
  p += "<h1>Quillbay 书友论坛</h1>\r\n<p>示例站点的论坛首页。</p>\r\n";
  p += kTail;
  return p;
}

}  // namespace qb::demo
