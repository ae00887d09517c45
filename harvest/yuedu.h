// The 小说阅读网 site: pages are cut as received (GBK).
#pragma once

#include <string>
#include <string_view>

namespace qb {

struct Settings;

// Introduction page of a book: SiteBase + "/partlist/" + address + "/".
std::string YueduIntroUrl(const Settings& settings, std::string_view address);
// After "书籍简介", the text between "</strong>" and "<br />"; empty when that
// cut runs past "<!--结束书的参数-->".
std::string CutYueduIntro(std::string_view page);

}  // namespace qb
