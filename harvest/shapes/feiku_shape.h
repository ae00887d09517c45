// The page shape of 飞库: the markers its cutters look for and its sample
// site's pages carry. Text is UTF-8 (the cutters convert it to GBK once);
// change a marker here and both sides follow.
#pragma once

#include <string_view>

namespace qb::shapes::feiku {

// The category page: the groups' lists inside the second region.
inline constexpr std::string_view kCategories = "id=\"sub2\"";

// A book list page: one "<ul>" per book inside the list block; the pager's
// count label comes before the last page's number.
inline constexpr std::string_view kListText = "<div id=\"CrListText\">";
inline constexpr std::string_view kPagerCount = "条 , 当前";

// A book's introduction page.
inline constexpr std::string_view kIntro = "<div id=\"CrbsSum\">";

// A contents page: the list block, and the end block after it.
inline constexpr std::string_view kContentsList = "<div id=\"feiku_chaplist\">";
inline constexpr std::string_view kContentsEnd = "<div id=\"feiku_e_n_d\">";

// A chapter page: the text block, or, in a chapter with pictures, blocks of
// a picture and the text after it.
inline constexpr std::string_view kChapterText = "<div id=\"BookText\">";
inline constexpr std::string_view kPictureBlock = "<div id=\"frontdiv\"";
inline constexpr std::string_view kPictureBody = "<div align=\"center\">";

}  // namespace qb::shapes::feiku
