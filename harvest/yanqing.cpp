#include "harvest/yanqing.h"

#include "base/gbk.h"
#include "base/settings.h"
#include "harvest/scan.h"

namespace qb {

std::string YanqingIntroUrl(const Settings& settings, std::string_view address) {
  return settings.SiteBase(3) + "/love/" + std::string(address) + "/index.html";
}

std::string CutYanqingIntro(std::string_view page) {
  static const std::string kHeading = Gbk("[书籍简介]");
  int cursor = 100;
  std::string intro = CutBetween(page, kHeading, "</table>", cursor);
  StripTags(intro);
  return intro;
}

}  // namespace qb
