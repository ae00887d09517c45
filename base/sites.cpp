/*
 * Holds the one table of sites and finds entries in it by name, code or command-line argument.
 * Lookups return pointers into that table, which lasts until exit.
 */
#include "base/sites.h"

#include "base/gbk.h"
#include "base/settings.h"

namespace qb {

// Each site's file in harvest/ defines its driver.
extern const SiteDriver kDuowanDriver;
extern const SiteDriver kYueduDriver;
extern const SiteDriver kYanqingDriver;
extern const SiteDriver kFeikuDriver;

// Rows follow the menu, not the codes: code 4 stands second, so a code is no index.
const std::vector<Site>& Sites() {
  static const std::vector<Site> sites = {
      {1, Gbk("多玩"), "N2", Gbk("多玩文学博客"), true, &Settings::site1Base, &kDuowanDriver},
      {4, Gbk("飞库"), "N29", Gbk("*飞库手机电子书"), true, &Settings::site4Base, &kFeikuDriver},
      {2, Gbk("小说阅读网"), "N8", Gbk("小说阅读网"), true, &Settings::site2Base, &kYueduDriver},
      {3, Gbk("言情小说吧"), "N21", Gbk("言情小说吧"), false, &Settings::site3Base, &kYanqingDriver},
  };
  return sites;
}

const Site* SiteByName(std::string_view gbkName) {
  for (const auto& s : Sites()) {
    if (s.name == gbkName) return &s;
  }
  return nullptr;
}

const Site* SiteByCode(int code) {
  for (const auto& s : Sites()) {
    if (s.code == code) return &s;
  }
  return nullptr;
}

const Site* SiteByArgument(std::string_view utf8) {
  // A single digit is always taken as a code: "7" gives nullptr without a try as a name, while
  // "12" is looked up as a name.
  if (utf8.size() == 1 && utf8[0] >= '0' && utf8[0] <= '9') return SiteByCode(utf8[0] - '0');
  return SiteByName(Utf8ToGbk(utf8));
}

// Refers into `settings`, so the result must not outlive it.
const std::string& SiteBase(const Settings& settings, const Site& site) { return settings.*site.base; }

}  // namespace qb
