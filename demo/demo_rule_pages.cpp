#include "demo/demo_rule_pages.h"

#include "demo/demo_pages.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

namespace qb::demo {
namespace {

using std::to_string;

std::string Escape(std::string_view text) { return HtmlEscape(text); }

// A search word as it stands in a link: every byte but letters, digits and
// "-._~" as %XX.
std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string Head(std::string_view title, std::string_view charset, std::string_view siteName) {
  std::string h = "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"";
  h += charset;
  h += "\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  h += Escape(title);
  h += " - ";
  h += siteName;
  h += "</title>\n<link rel=\"stylesheet\" href=\"/static/site.css\">\n</head>\n<body>\n";
  return h;
}
constexpr std::string_view kTail = "</body>\n</html>\n";

int PageCount(int items, int perPage) { return std::max(1, (items + perPage - 1) / perPage); }

const Category* CategoryOf(int site, int id) {
  for (const Category& c : Categories(site)) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// ----- 墨香书院 -----

constexpr std::string_view kMoxiang = "墨香书院";

std::string MoxiangHeader() {
  return "<header class=\"site-header\"><a class=\"logo\" href=\"/moxiang/sort/\">墨香书院</a>"
         "<form class=\"search-form\" action=\"/moxiang/search\"><input name=\"q\"><button>搜索</button></form>"
         "</header>\n";
}

// One book of a list: the same markup in the category lists and the search.
std::string MoxiangBookItem(const Book& b, std::string_view toRoot) {
  const std::string book = std::string(toRoot) + "book/" + to_string(b.number) + "/";
  return "<div class=\"book-item\">\n<h3><a href=\"" + book + "\">" + Escape(b.name) +
         "</a></h3>\n<p class=\"meta\">作者：<span class=\"author\">" + Escape(b.author) +
         "</span> · <span class=\"status\">" + (b.serial ? "连载中" : "已完结") +
         "</span></p>\n<p>最新：<a class=\"latest\" href=\"" + book + to_string(b.chapters) + ".html\">" +
         Escape(ChapterTitle(b, b.chapters)) + "</a></p>\n</div>\n";
}

}  // namespace

std::vector<Book> BooksFound(int site, std::string_view key) {
  std::vector<Book> found;
  if (key.empty()) return found;
  for (int i = 0; i < BookCount(site); ++i) {
    Book b = BookAt(site, i);
    if (b.name.find(key) != std::string::npos || b.author == key) found.push_back(std::move(b));
  }
  return found;
}

std::optional<std::string> MoxiangCategoryPage() {
  std::string p = Head("全部分类", "utf-8", kMoxiang) + MoxiangHeader();
  p += "<main class=\"container\">\n<nav class=\"category-nav\">\n<ul>\n";
  for (const Category& c : Categories(kMoxiangSite)) {
    p += "<li><a href=\"../list/" + to_string(c.id) + "/1.html\">" + c.name + "</a><em>" + to_string(c.count) +
         "</em></li>\n";
  }
  p += "</ul>\n</nav>\n</main>\n";
  p += kTail;
  return p;
}

std::optional<std::string> MoxiangListPage(int category, int page) {
  const Category* c = CategoryOf(kMoxiangSite, category);
  if (!c) return std::nullopt;
  const int pages = PageCount(c->count, kMoxiangPerPage);
  if (page < 1 || page > pages) return std::nullopt;
  std::string p = Head(c->name + " 第" + to_string(page) + "页", "utf-8", kMoxiang) + MoxiangHeader();
  p += "<main class=\"container\">\n<h2 class=\"list-title\">" + c->name + "</h2>\n<div class=\"book-list\">\n";
  for (int i = (page - 1) * kMoxiangPerPage; i < std::min(c->count, page * kMoxiangPerPage); ++i) {
    p += MoxiangBookItem(BookAt(kMoxiangSite, c->first + i), "../../");
  }
  p += "</div>\n<div class=\"pager\">";
  if (page > 1) p += "<a class=\"prev\" href=\"" + to_string(page - 1) + ".html\">上一页</a>";
  p += "<span>" + to_string(page) + " / " + to_string(pages) + "</span>";
  if (page < pages) p += "<a class=\"next\" href=\"" + to_string(page + 1) + ".html\">下一页</a>";
  p += "</div>\n</main>\n";
  p += kTail;
  return p;
}

std::string MoxiangSearchPage(std::string_view key, int page) {
  const auto found = BooksFound(kMoxiangSite, key);
  const int pages = PageCount(static_cast<int>(found.size()), kMoxiangSearchPerPage);
  std::string p = Head("搜索：" + std::string(key), "utf-8", kMoxiang) + MoxiangHeader();
  p += "<main class=\"container\">\n<p class=\"search-summary\">“" + Escape(key) + "”共 " + to_string(found.size()) +
       " 个结果</p>\n<div class=\"book-list\">\n";
  for (int i = std::max(0, (page - 1) * kMoxiangSearchPerPage);
       i < std::min(static_cast<int>(found.size()), page * kMoxiangSearchPerPage); ++i) {
    p += MoxiangBookItem(found[static_cast<size_t>(i)], "");
  }
  p += "</div>\n<div class=\"pager\">";
  if (page >= 1 && page < pages) {
    p += "<a class=\"next\" href=\"search?q=" + PercentEncode(key) + "&amp;page=" + to_string(page + 1) +
         "\">下一页</a>";
  }
  p += "</div>\n</main>\n";
  p += kTail;
  return p;
}

std::optional<std::string> MoxiangBookPage(int number) {
  const auto book = BookByNumber(kMoxiangSite, number);
  if (!book) return std::nullopt;
  const Category& c = Categories(kMoxiangSite)[static_cast<size_t>(book->category)];
  std::string p = Head(book->name, "utf-8", kMoxiang) + MoxiangHeader();
  p += "<main class=\"container\">\n<div class=\"book-info\">\n<img class=\"cover\" src=\"cover.png\" alt=\"" +
       Escape(book->name) + "\">\n<h1>" + Escape(book->name) +
       "</h1>\n<p class=\"author\">作者：<a href=\"../../search?q=" + PercentEncode(book->author) + "\">" +
       Escape(book->author) + "</a></p>\n<p class=\"tags\"><a href=\"../../list/" + to_string(c.id) + "/1.html\">" +
       c.name + "</a> · " + WordCount(*book) + "字 · " + (book->serial ? "连载中" : "已完结") +
       "</p>\n</div>\n<div class=\"book-intro\">\n";
  for (const auto& line : IntroLines(*book)) p += "<p>" + Escape(line) + "</p>\n";
  p += "</div>\n<div class=\"book-actions\"><a class=\"read-first\" href=\"1.html\">开始阅读</a>"
       "<a class=\"all-chapters\" href=\"contents/1.html\">查看目录（" +
       to_string(book->chapters) + "章）</a></div>\n</main>\n";
  p += kTail;
  return p;
}

std::pair<int, int> MoxiangContentsRange(const Book& book, int page) {
  const int per = (book.chapters + kMoxiangContentsPages - 1) / kMoxiangContentsPages;
  return {(page - 1) * per + 1, std::min(book.chapters, page * per)};
}

std::optional<std::string> MoxiangContentsPage(int number, int page) {
  const auto book = BookByNumber(kMoxiangSite, number);
  if (!book || page < 1 || page > kMoxiangContentsPages) return std::nullopt;
  const auto [first, last] = MoxiangContentsRange(*book, page);
  std::string p = Head(book->name + " 目录 第" + to_string(page) + "页", "utf-8", kMoxiang) + MoxiangHeader();
  p += "<main class=\"container\">\n<h1 class=\"book-name\"><a href=\"../\">" + Escape(book->name) +
       "</a></h1>\n<ul class=\"chapter-list\">\n";
  for (int ch = first; ch <= last; ++ch) {
    p += "<li><a href=\"../" + to_string(ch) + ".html\">" + Escape(ChapterTitle(*book, ch)) + "</a></li>\n";
  }
  p += "</ul>\n<div class=\"pager\">";
  if (page > 1) p += "<a rel=\"prev\" href=\"" + to_string(page - 1) + ".html\">上一页</a>";
  if (page < kMoxiangContentsPages) p += "<a rel=\"next\" href=\"" + to_string(page + 1) + ".html\">下一页</a>";
  p += "</div>\n</main>\n";
  p += kTail;
  return p;
}

std::optional<std::string> MoxiangChapterPage(int number, int chapter, int part) {
  const auto book = BookByNumber(kMoxiangSite, number);
  if (!book || chapter < 1 || chapter > book->chapters || part < 1 || part > 2) return std::nullopt;
  const auto paragraphs = ChapterParagraphs(*book, chapter);
  const size_t half = (paragraphs.size() + 1) / 2;
  const size_t from = part == 1 ? 0 : half;
  const size_t to = part == 1 ? half : paragraphs.size();
  const std::string title = ChapterTitle(*book, chapter);
  std::string p = Head(title, "utf-8", kMoxiang) + MoxiangHeader();
  p += "<main class=\"container reader\">\n<h1 class=\"chapter-title\">" + Escape(title) + "（" + to_string(part) +
       "/2）</h1>\n<div id=\"chapter-content\" class=\"content\">\n";
  // The ads stand in the text in three ways: an element of their own, a
  // paragraph marked as one, and a phrase at the end of a text paragraph.
  const size_t phraseAt = part == 1 ? from + (to - from) / 2 : to - 1;
  for (size_t i = from; i < to; ++i) {
    p += "<p>" + Escape(paragraphs[i]);
    if (i == phraseAt) p += kMoxiangAdPhrase;
    p += "</p>\n";
    if (i == from + 1) {
      p += part == 1 ? "<div class=\"ad-box\"><a href=\"/moxiang/vip/\">" + std::string(kMoxiangAdBox) +
                           "</a></div>\n<script>window.adSlot && adSlot.push('chapter');</script>\n"
                     : "<p class=\"ad\">" + std::string(kMoxiangAdBox) + "</p>\n";
    }
  }
  if (part == 1) p += "<p>" + std::string(kMoxiangUnfinished) + "</p>\n";
  p += "</div>\n<div class=\"chapter-nav\">";
  if (chapter > 1) p += "<a id=\"prev\" href=\"" + to_string(chapter - 1) + ".html\">上一章</a>";
  p += "<a href=\"contents/1.html\">目录</a>";
  if (part == 1) {
    p += "<a id=\"next\" href=\"" + to_string(chapter) + "_2.html\">下一页</a>";
  } else if (chapter < book->chapters) {
    p += "<a id=\"next\" href=\"" + to_string(chapter + 1) + ".html\">下一章</a>";
  }
  p += "</div>\n</main>\n";
  p += kTail;
  return p;
}

// ----- 听雨文库 -----

namespace {

constexpr std::string_view kTingyu = "听雨文库";

std::string TingyuHeader() {
  return "<div class=\"topbar\"><a class=\"logo\" href=\"/tingyu/class/\">听雨文库</a></div>\n";
}

}  // namespace

std::optional<std::string> TingyuCategoryPage() {
  std::string p = Head("书库", "gbk", kTingyu) + TingyuHeader();
  p += "<div id=\"nav\" class=\"nav\">\n";
  for (const Category& c : Categories(kTingyuSite)) {
    p += "<a class=\"nav-item\" href=\"" + to_string(c.id) + "_1.html\">" + c.name + "</a>\n";
  }
  p += "</div>\n";
  p += kTail;
  return p;
}

std::optional<std::string> TingyuListPage(int category, int page) {
  const Category* c = CategoryOf(kTingyuSite, category);
  if (!c) return std::nullopt;
  const int pages = PageCount(c->count, kTingyuPerPage);
  if (page < 1 || page > pages) return std::nullopt;
  std::string p = Head(c->name, "gbk", kTingyu) + TingyuHeader();
  p += "<div class=\"main\">\n<div class=\"list-head\"><h2>" + c->name + "</h2><span id=\"page-count\">" +
       to_string(page) + "/" + to_string(pages) + "</span></div>\n";
  for (int i = (page - 1) * kTingyuPerPage; i < std::min(c->count, page * kTingyuPerPage); ++i) {
    const Book b = BookAt(kTingyuSite, c->first + i);
    const std::string book = "../book/" + to_string(b.number) + "/";
    p += "<div class=\"book-row\"><a class=\"name\" href=\"" + book + "\">" + Escape(b.name) +
         "</a><em class=\"author\">" + Escape(b.author) + "</em><a class=\"last\" href=\"" + book +
         to_string(b.chapters) + ".html\">" + Escape(ChapterTitle(b, b.chapters)) + "</a><span class=\"date\">" +
         UpdateDate(b) + "</span></div>\n";
  }
  p += "<div class=\"pages\">";
  if (page < pages) p += "<a href=\"" + to_string(c->id) + "_" + to_string(page + 1) + ".html\">下一页</a>";
  p += "</div>\n</div>\n";
  p += kTail;
  return p;
}

std::string TingyuSearchAnswer(std::string_view key, int page) {
  const auto found = BooksFound(kTingyuSite, key);
  nlohmann::json list = nlohmann::json::array();
  for (int i = std::max(0, (page - 1) * kTingyuSearchPerPage);
       i < std::min(static_cast<int>(found.size()), page * kTingyuSearchPerPage); ++i) {
    const Book& b = found[static_cast<size_t>(i)];
    list.push_back({{"bookName", b.name},
                    {"author", b.author},
                    {"category", Categories(kTingyuSite)[static_cast<size_t>(b.category)].name},
                    {"url", "/tingyu/book/" + to_string(b.number) + "/"},
                    {"lastChapter", ChapterTitle(b, b.chapters)}});
  }
  const nlohmann::json answer = {{"code", 0},
                                 {"data", {{"total", found.size()}, {"page", page}, {"list", std::move(list)}}}};
  return answer.dump();
}

std::optional<std::string> TingyuBookPage(int number) {
  const auto book = BookByNumber(kTingyuSite, number);
  if (!book) return std::nullopt;
  std::string p = Head(book->name, "gbk", kTingyu) + TingyuHeader();
  p += "<div class=\"detail\">\n<img id=\"cover\" src=\"cover.png\" alt=\"\">\n<h1>" + Escape(book->name) +
       "</h1>\n<div class=\"meta\"><span>作者：" + Escape(book->author) + "</span><span>分类：" +
       Categories(kTingyuSite)[static_cast<size_t>(book->category)].name + "</span><span>" +
       (book->serial ? "连载" : "完本") + "</span></div>\n<div id=\"desc\">";
  for (const auto& line : IntroLines(*book)) p += Escape(line) + "<br>";
  p += "</div>\n</div>\n<div class=\"chapters\">\n<h3>章节列表（最新在前）</h3>\n<ul id=\"chapter-list\">\n";
  const std::vector<int> listed = ListedChapters(*book);
  for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
    // A chapter listed twice links the same page again under an address of
    // its own, as a repost does (an entry of the same address would be
    // dropped as a repeat when the contents are cut).
    const bool again = it + 1 != listed.rend() && *(it + 1) == *it;
    p += "<li><a href=\"" + to_string(*it) + ".html" + (again ? "?again=1" : "") + "\">" +
         Escape(ChapterTitle(*book, *it)) + "</a></li>\n";
  }
  p += "</ul>\n</div>\n";
  p += kTail;
  return p;
}

std::optional<std::string> TingyuChapterPage(int number, int chapter) {
  const auto book = BookByNumber(kTingyuSite, number);
  if (!book || chapter < 1 || chapter > book->chapters) return std::nullopt;
  const auto paragraphs = ChapterParagraphs(*book, chapter);
  const int pictures = ChapterPictures(*book, chapter);
  const std::string title = ChapterTitle(*book, chapter);
  std::string p = Head(title, "gbk", kTingyu) + TingyuHeader();
  p += "<div class=\"read-header\"><h1>" + Escape(title) + "</h1><p>" + Escape(book->name) + " / " +
       Escape(book->author) + "</p></div>\n<div class=\"read-content\" id=\"txt\">\n";
  // The pictures spread over the text: the first after the first paragraph,
  // the second half way through.
  int shown = 0;
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    p += "<p>" + Escape(paragraphs[i]) + "</p>\n";
    if (shown < pictures && i == static_cast<size_t>(shown) * paragraphs.size() / static_cast<size_t>(pictures)) {
      ++shown;
      p += "<p class=\"pic\"><img src=\"pic/" + to_string(chapter) + "_" + to_string(shown) +
           ".png\" alt=\"插图\"></p>\n";
    }
  }
  p += "</div>\n<div class=\"read-nav\">";
  if (chapter > 1) p += "<a href=\"" + to_string(chapter - 1) + ".html\">上一章</a>";
  p += "<a href=\"./\">目录</a>";
  if (chapter < book->chapters) p += "<a href=\"" + to_string(chapter + 1) + ".html\">下一章</a>";
  p += "</div>\n";
  p += kTail;
  return p;
}

}  // namespace qb::demo
