// The page shape of 多玩: the markers its cutters look for and its sample
// site's pages carry. Text is UTF-8 (the cutters convert it to GBK once);
// change a marker here and both sides follow.
#pragma once

#include <string_view>

namespace qb::shapes::duowan {

// The category page (include/finish/all_1.html): the list follows the heading;
// each name ends at the "<span>" of its book count.
inline constexpr std::string_view kCategoriesHeading = "分类目录";
inline constexpr std::string_view kCategoryNameEnd = "<span>";

// A book list page: the "<li>" entries after the list's class name, each link
// text after "_blank>"; the pager's first cell holds the next-page link.
inline constexpr std::string_view kBookList = "booklist";
inline constexpr std::string_view kBookLinkEnd = "_blank>";
inline constexpr std::string_view kPagerCell = "<td align=\"left\">";
inline constexpr std::string_view kNextPage = "下一页";

// A book's page: its introduction between the first two "<br>" after the
// heading, before the block's end comment; then the contents.
inline constexpr std::string_view kIntroHeading = "文章简介";
inline constexpr std::string_view kIntroEnd = "<!-- end wzjj -->";
inline constexpr std::string_view kContentsList = "<div id=\"textlist\"";
inline constexpr std::string_view kContentsEnd = "<!-- end textlist -->";

// A chapter page: the text from the block's "</h1>" up to its "</div>".
inline constexpr std::string_view kChapterText = "<div id=\"text\" class=\"typetxt\">";

// The search page: the results follow the keyword's label.
inline constexpr std::string_view kSearchKeyword = "关键字是：";
inline constexpr std::string_view kSearchLinkEnd = "\"_blank\">";

}  // namespace qb::shapes::duowan
