// The pages of the sample sites, each in the layout of its site. Every builder
// returns the page as UTF-8 text (the server converts the pages of the GBK
// sites), or nullopt for an address the site does not have.
//
// `origin` is the server's "http://127.0.0.1:PORT". Each site lives under a
// folder of its own (origin + "/duowan" and so on), which stands for the root
// of the real site: links that the sites give as paths are relative to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qb::demo {

using MaybePage = std::optional<std::string>;

constexpr int kDuowanPerPage = 15;
constexpr int kYueduPerPage = 20;
constexpr int kYanqingPerPage = 50;
constexpr int kFeikuPerPage = 20;

// 多玩 (sent as UTF-8). category 0 is the list of all books; 1..6 the categories.
// Text as HTML: < > & and " as character references.
std::string HtmlEscape(std::string_view text);

MaybePage DuowanListPage(std::string_view origin, int category, int page);
MaybePage DuowanBookPage(std::string_view origin, int number);  // introduction and contents
MaybePage DuowanChapterPage(std::string_view origin, int number, int chapter);
MaybePage DuowanHomePage(std::string_view origin);
// Results for a keyword (UTF-8): the books whose name holds it.
std::string DuowanSearchPage(std::string_view origin, std::string_view keyword);

// 小说阅读网.
std::string YueduCategoryPage();
MaybePage YueduListPage(std::string_view origin, int category, int page);
MaybePage YueduBookPage(std::string_view origin, int number);  // introduction and contents
MaybePage YueduChapterPage(std::string_view origin, int number, int chapter);

// 言情小说吧. List pages past the end show an empty list.
MaybePage YanqingListPage(std::string_view origin, int page);
MaybePage YanqingBookPage(std::string_view origin, int number);  // introduction and contents
MaybePage YanqingChapterPage(std::string_view origin, int number, int chapter);
std::string YanqingForumPage();

// 飞库.
std::string FeikuCategoryPage();
MaybePage FeikuListPage(int classId, int page);
MaybePage FeikuIntroPage(int number);
MaybePage FeikuContentsPage(std::string_view folder, int number);
MaybePage FeikuChapterPage(std::string_view folder, int number, int chapter);

// The two book shops' search results for a keyword (UTF-8): the printed
// editions of the sample books whose name (or, with `byAuthor`, whose author)
// holds it. `shop` 1 is 卓越, 2 is 当当 (which looks in both).
std::string ShopSearchPage(int shop, std::string_view keyword, bool byAuthor);

// The maker's notice snippet and forum.
std::string NoticePage();
std::string ForumPage();

}  // namespace qb::demo
