/*
 * Keeps the list of novel sites and finds them by name, code or typed argument, and reads or sets
 * a site's base address. Every lookup goes through Sites(), whose first call runs the function
 * given to SetFirstSites, so the built-in sites are there before any search. AddSite checks a site
 * against the same list before appending it.
 */
#include "base/sites.h"

#include <algorithm>
#include <utility>

#include "base/gbk.h"
#include "base/settings.h"

namespace qb {

namespace {

struct Registry {
  // A deque, because push_back leaves references to its elements valid: the pointers the lookups
  // return outlast later additions.
  std::deque<Site> sites;
  void (*first)() = nullptr;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void SetFirstSites(void (*add)()) { TheRegistry().first = add; }

const std::deque<Site>& Sites() {
  Registry& registry = TheRegistry();
  // The pointer is cleared before the call. The function adds sites through AddSite, which calls
  // Sites() again and would otherwise recurse without end.
  if (registry.first) std::exchange(registry.first, nullptr)();
  return registry.sites;
}

bool AddSite(Site site) {
  if (site.driver == nullptr || (site.base == nullptr && site.ownBase.empty() && site.baseKey.empty())) return false;
  // Codes 5 to 99 are closed to compiled sites.
  if (IsCompiled(site) && site.code > 4 && site.code < kFirstLaterSiteCode) return false;
  if (!site.baseKey.empty()) {
    // One key per setting: neither a fixed key nor another site's.
    for (const SettingKey& k : SettingKeys())
      if (site.baseKey == k.key) return false;
    for (const Site& s : Sites())
      if (s.baseKey == site.baseKey) return false;
  }
  for (const Site& s : Sites())
    if (s.code == site.code || s.name == site.name) return false;
  TheRegistry().sites.push_back(std::move(site));
  return true;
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

bool SameSite(std::string_view gbkName, std::string_view otherGbkName) {
  const Site* a = SiteByName(gbkName);
  const Site* b = SiteByName(otherGbkName);
  // If only one name is known, the other pointer is null and the answer is false.
  if (a || b) return a == b;
  return gbkName == otherGbkName;
}

const Site* SiteByArgument(std::string_view utf8) {
  // At most three digits, so stoi cannot overflow; "1234" is looked up as a name.
  if (!utf8.empty() && utf8.size() <= 3 && std::all_of(utf8.begin(), utf8.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return SiteByCode(std::stoi(std::string(utf8)));
  return SiteByName(Utf8ToGbk(utf8));
}

// The reference points into settings or site, so both must outlive its use.
const std::string& SiteBase(const Settings& settings, const Site& site) {
  if (site.base) return settings.*site.base;
  if (!site.baseKey.empty()) {
    const auto set = settings.siteBases.find(site.baseKey);
    return set == settings.siteBases.end() ? site.baseDefault : set->second;
  }
  return site.ownBase;
}

bool SetSiteBase(Settings& settings, const Site& site, std::string gbkBase) {
  if (site.base) {
    settings.*site.base = std::move(gbkBase);
  } else if (!site.baseKey.empty()) {
    settings.siteBases[site.baseKey] = std::move(gbkBase);
  } else {
    return false;
  }
  return true;
}

}  // namespace qb
