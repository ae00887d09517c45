// The 言情小说吧 site: pages are cut as received (GBK); they are downloaded into
// a file and read back as text with every line break made CR LF.
#pragma once

#include <string>
#include <string_view>

namespace qb {

struct Settings;

// Introduction page of a book: SiteBase + "/love/" + address + "/index.html".
std::string YanqingIntroUrl(const Settings& settings, std::string_view address);
// From offset 100, the text between "[书籍简介]" and "</table>", tags removed.
std::string CutYanqingIntro(std::string_view page);

}  // namespace qb
