#include "harvest/feiku.h"

#include "base/settings.h"
#include "harvest/scan.h"

namespace qb {

std::string FeikuIntroUrl(const Settings& settings, std::string_view address) {
  const size_t slash = address.rfind('/');
  const std::string_view book = slash == std::string_view::npos ? address : address.substr(slash + 1);
  return settings.SiteBase(4) + "/book/" + std::string(book) + "/Index.html";
}

std::string CutFeikuIntro(std::string_view page) {
  static constexpr std::string_view kNbsp = "&nbsp;";
  int cursor = 100;
  std::string stripped = CutBetween(page, "<div id=\"CrbsSum\">", "</div>", cursor);
  StripTags(stripped);
  // One pass from left to right, like a replace-all: no trimming, and an
  // "&nbsp;" that only forms once another is gone stays.
  std::string intro;
  intro.reserve(stripped.size());
  for (size_t i = 0; i < stripped.size();) {
    if (std::string_view(stripped).substr(i, kNbsp.size()) == kNbsp) {
      i += kNbsp.size();
    } else {
      intro += stripped[i++];
    }
  }
  return intro;
}

}  // namespace qb
