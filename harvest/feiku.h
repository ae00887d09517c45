// The 飞库 site: pages are cut as received (GBK).
#pragma once

#include <string>
#include <string_view>

namespace qb {

struct Settings;

// Introduction page of a book: SiteBase + "/book/" + the part of the address
// after its last "/" (all of it when it has none) + "/Index.html".
std::string FeikuIntroUrl(const Settings& settings, std::string_view address);
// From offset 100, the text between "<div id=\"CrbsSum\">" and "</div>", tags
// and every "&nbsp;" removed.
std::string CutFeikuIntro(std::string_view page);

}  // namespace qb
