// The page shape of 小说阅读网: the markers its cutters look for and its sample
// site's pages carry. Text is UTF-8 (the cutters convert it to GBK once);
// change a marker here and both sides follow.
#pragma once

#include <string_view>

namespace qb::shapes::yuedu {

// The category page: eleven links after the heading, the last one in bold.
inline constexpr std::string_view kCategoriesHeading = "分类阅读";
inline constexpr std::string_view kBoldOpen = "<strong>";
inline constexpr std::string_view kBoldClose = "</strong>";

// A book list page: its entries link "novel/NUM.html", each introduction
// ends at the clearing block; the pager ends with the next-page link.
inline constexpr std::string_view kBookLink = "novel/";
inline constexpr std::string_view kBookIntroEnd = "<div class=\"bothall\">";
inline constexpr std::string_view kNextPage = "下1页";  // a link text: the cutter looks for it with its "</a>"

// A book's page: the introduction after the heading inside the book's
// parameters; the notice block is the text of the book's own entry; the
// contents run from the list's class name to the end comment.
inline constexpr std::string_view kIntroHeading = "书籍简介";
inline constexpr std::string_view kParamsEnd = "<!--结束书的参数-->";
inline constexpr std::string_view kNoticeStart = "<!--站内公告开始-->";
inline constexpr std::string_view kNoticeEnd = "<!--站内公告结束-->";
inline constexpr std::string_view kContentsList = "mulu";
inline constexpr std::string_view kContentsEnd = " <!--书目录结束-->";

// A chapter page: the text from the end of its advertisement frame up to the
// next "</div>".
inline constexpr std::string_view kChapterText = "</iframe>";

}  // namespace qb::shapes::yuedu
