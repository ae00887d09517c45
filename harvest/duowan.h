// The 多玩 site: every page arrives in UTF-8 and is decoded to GBK before it is
// cut (FetchSitePage). Cutters take the decoded page.
#pragma once

#include <string>
#include <string_view>

#include "base/textfile.h"

namespace qb {

struct Settings;

// Introduction page of a book: SiteBase + "/" + address + "index.html".
std::string DuowanIntroUrl(const Settings& settings, std::string_view address);
// The text between the first two "<br>" after "文章简介", when such a "<br>"
// stands before "<!-- end wzjj -->"; else "没有简介".
std::string CutDuowanIntro(std::string_view page);

// The keyword's UTF-8 bytes, each as "%XX" (upper-case hex), letters and digits too.
std::string PercentEncodeUtf8(std::string_view gbkKeyword);
// The search service address + "/search.jsp?searchstr=" + the encoded keyword.
std::string DuowanSearchUrl(const Settings& settings, std::string_view gbkKeyword);

struct SearchResults {
  bool keywordMarker = false;  // the page holds "关键字是："; without it nothing is cut
  bool noneFound = false;      // the marker but no entry after it: the caller shows "没找到"
  ListPair results;            // names (tags removed) and book addresses
};
SearchResults CutDuowanSearch(std::string_view page, std::string_view duowanBase);

}  // namespace qb
