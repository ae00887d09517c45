// The sites' markers in the tests' page fixtures written in code: a fixture
// names a marker as "@site.kName@" (as in harvest/shapes/) and WithShapes puts
// the marker in, so a changed marker changes the fixtures with it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "harvest/shapes/duowan_shape.h"
#include "harvest/shapes/feiku_shape.h"
#include "harvest/shapes/yanqing_shape.h"
#include "harvest/shapes/yuedu_shape.h"

namespace qb::test {

// The UTF-8 text with every "@site.kName@" replaced by that marker.
inline std::string WithShapes(std::string text) {
  namespace d = shapes::duowan;
  namespace y = shapes::yuedu;
  namespace q = shapes::yanqing;
  namespace f = shapes::feiku;
  static const std::pair<std::string_view, std::string_view> kMarkers[] = {
      {"@duowan.kCategoriesHeading@", d::kCategoriesHeading},
      {"@duowan.kCategoryNameEnd@", d::kCategoryNameEnd},
      {"@duowan.kBookList@", d::kBookList},
      {"@duowan.kPagerCell@", d::kPagerCell},
      {"@duowan.kNextPage@", d::kNextPage},
      {"@duowan.kIntroHeading@", d::kIntroHeading},
      {"@duowan.kIntroEnd@", d::kIntroEnd},
      {"@duowan.kContentsList@", d::kContentsList},
      {"@duowan.kContentsEnd@", d::kContentsEnd},
      {"@duowan.kChapterText@", d::kChapterText},
      {"@duowan.kSearchKeyword@", d::kSearchKeyword},
      {"@yuedu.kCategoriesHeading@", y::kCategoriesHeading},
      {"@yuedu.kBookIntroEnd@", y::kBookIntroEnd},
      {"@yuedu.kNextPage@", y::kNextPage},
      {"@yuedu.kIntroHeading@", y::kIntroHeading},
      {"@yuedu.kParamsEnd@", y::kParamsEnd},
      {"@yuedu.kContentsList@", y::kContentsList},
      {"@yuedu.kContentsEnd@", y::kContentsEnd},
      {"@yuedu.kChapterText@", y::kChapterText},
      {"@yanqing.kListHeader@", q::kListHeader},
      {"@yanqing.kPager@", q::kPager},
      {"@yanqing.kIntroHeading@", q::kIntroHeading},
      {"@yanqing.kChapterDot@", q::kChapterDot},
      {"@yanqing.kChapterText@", q::kChapterText},
      {"@feiku.kCategories@", f::kCategories},
      {"@feiku.kListText@", f::kListText},
      {"@feiku.kPagerCount@", f::kPagerCount},
      {"@feiku.kIntro@", f::kIntro},
      {"@feiku.kContentsList@", f::kContentsList},
      {"@feiku.kContentsEnd@", f::kContentsEnd},
      {"@feiku.kChapterText@", f::kChapterText},
  };
  for (const auto& [token, marker] : kMarkers) {
    for (size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), marker);
  }
  return text;
}

}  // namespace qb::test
