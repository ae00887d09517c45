// The pages of the two sample sites that the program reads through rule files
// only (resources/sites/): 墨香书院 (site code 5, UTF-8) and 听雨文库 (site code
// 6, GBK). Their markup is of today's shape: divs with classes, ids and
// relative links. Every builder returns UTF-8 text (the server converts
// 听雨文库's pages to GBK), or nullopt for an address the site does not have.
//
// 墨香书院, under /moxiang:
//   sort/                     the categories
//   list/K/N.html             category K's book list, page N (20 a page, a 下一页 link)
//   search?q=KEY&page=N       the search (UTF-8 key, 10 a page)
//   book/NUM/                 the book page, linking to its contents
//   book/NUM/contents/P.html  the contents, always over 3 pages
//   book/NUM/CH.html, CH_2.html   a chapter over two pages, with ads in the text
//   book/NUM/cover.png
// 听雨文库, under /tingyu:
//   class/                    the categories
//   class/K_N.html            category K's book list, page N (15 a page, "N/M" page count)
//   api/search?kw=KEY&p=N     the search, answered in JSON (GBK key, 10 a page)
//   book/NUM/                 the book page with its contents, newest chapter first
//   book/NUM/CH.html          a chapter; some show pictures: book/NUM/pic/CH_K.png
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "demo/demo_catalog.h"

namespace qb::demo {

constexpr int kMoxiangSite = 5;
constexpr int kTingyuSite = 6;
constexpr int kMoxiangPerPage = 20;
constexpr int kMoxiangSearchPerPage = 10;
constexpr int kMoxiangContentsPages = 3;
constexpr int kTingyuPerPage = 15;
constexpr int kTingyuSearchPerPage = 10;

// The ads 墨香书院 puts into its chapter text, which its rule cleans out.
inline constexpr std::string_view kMoxiangAdPhrase = "（本书首发墨香书院，请勿转载）";
inline constexpr std::string_view kMoxiangUnfinished = "本章未完，请点击下一页继续阅读";
inline constexpr std::string_view kMoxiangAdBox = "墨香书院会员限时免费，手机也能看";

std::optional<std::string> MoxiangCategoryPage();
std::optional<std::string> MoxiangListPage(int category, int page);
std::string MoxiangSearchPage(std::string_view key, int page);
std::optional<std::string> MoxiangBookPage(int number);
std::optional<std::string> MoxiangContentsPage(int number, int page);
// `part` 1 or 2: the first or the second half of the chapter's paragraphs.
std::optional<std::string> MoxiangChapterPage(int number, int chapter, int part);
// The chapters page P (1..3) of the contents lists: [first, last].
std::pair<int, int> MoxiangContentsRange(const Book& book, int page);

std::optional<std::string> TingyuCategoryPage();
std::optional<std::string> TingyuListPage(int category, int page);
// The books whose name holds `key` or whose author is `key`, in list order.
std::vector<Book> BooksFound(int site, std::string_view key);
// The JSON answer (UTF-8) for a key in UTF-8.
std::string TingyuSearchAnswer(std::string_view key, int page);
std::optional<std::string> TingyuBookPage(int number);
std::optional<std::string> TingyuChapterPage(int number, int chapter);

}  // namespace qb::demo
