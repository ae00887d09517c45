// The four built-in sites, added to the site registry (base/sites.h) before
// its first lookup, in the order of the "网站" menu. Each driver is a
// declaration in its site's file.
#include "base/gbk.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/site_driver.h"

namespace qb {

extern const SiteDriver kDuowanDriver;
extern const SiteDriver kYueduDriver;
extern const SiteDriver kYanqingDriver;
extern const SiteDriver kFeikuDriver;

namespace {

void AddBuiltInSites() {
  AddSite({1, Gbk("多玩"), "N2", Gbk("多玩文学博客"), true, &Settings::site1Base, &kDuowanDriver});
  AddSite({4, Gbk("飞库"), "N29", Gbk("*飞库手机电子书"), true, &Settings::site4Base, &kFeikuDriver});
  AddSite({2, Gbk("小说阅读网"), "N8", Gbk("小说阅读网"), true, &Settings::site2Base, &kYueduDriver});
  AddSite({3, Gbk("言情小说吧"), "N21", Gbk("言情小说吧"), false, &Settings::site3Base, &kYanqingDriver});
}

}  // namespace
}  // namespace qb

// Set when the program starts. The build links this file into every program
// that links the core (it asks the linker for this symbol), so the built-in
// sites are there wherever the registry is.
extern "C" const bool qb_builtin_sites = (qb::SetFirstSites(&qb::AddBuiltInSites), true);
