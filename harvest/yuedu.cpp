#include "harvest/yuedu.h"

#include "base/gbk.h"
#include "base/settings.h"
#include "harvest/scan.h"

namespace qb {

std::string YueduIntroUrl(const Settings& settings, std::string_view address) {
  return settings.SiteBase(2) + "/partlist/" + std::string(address) + "/";
}

std::string CutYueduIntro(std::string_view page) {
  static const std::string kHeading = Gbk("书籍简介");
  static const std::string kEnd = Gbk("<!--结束书的参数-->");
  const int heading = FindFrom(kHeading, page, 100);
  const int end = FindFrom(kEnd, page, heading);
  int cursor = heading;
  std::string intro = CutBetween(page, "</strong>", "<br />", cursor);
  // A cut that ends beyond the book's parameters took another part of the page.
  if (end > 0 && cursor > end) return std::string();
  return intro;
}

}  // namespace qb
