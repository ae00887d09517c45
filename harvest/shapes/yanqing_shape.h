// The page shape of 言情小说吧: the markers its cutters look for and its
// sample site's pages carry. Text is UTF-8 (the cutters convert it to GBK
// once); change a marker here and both sides follow.
#pragma once

#include <string_view>

namespace qb::shapes::yanqing {

// A list page: book rows after the header's click column, up to the pager.
inline constexpr std::string_view kListHeader = "点击数";
inline constexpr std::string_view kPager = "[首页]";
inline constexpr std::string_view kRow = "<tr bgcolor";

// A book's page: the introduction after its label up to "</table>"; the
// contents links follow it, one after each dot.
inline constexpr std::string_view kIntroHeading = "[书籍简介]";
inline constexpr std::string_view kChapterDot = "·";

// A chapter page: the text from the title cell up to the forum link.
inline constexpr std::string_view kChapterText = "<td height=70 align=center>";

}  // namespace qb::shapes::yanqing
