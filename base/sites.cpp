#include "base/sites.h"

#include <utility>

#include "base/gbk.h"
#include "base/settings.h"

namespace qb {

namespace {

struct Registry {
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
  if (registry.first) std::exchange(registry.first, nullptr)();
  return registry.sites;
}

bool AddSite(Site site) {
  if (site.driver == nullptr || site.base == nullptr) return false;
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

const Site* SiteByArgument(std::string_view utf8) {
  if (utf8.size() == 1 && utf8[0] >= '0' && utf8[0] <= '9') return SiteByCode(utf8[0] - '0');
  return SiteByName(Utf8ToGbk(utf8));
}

const std::string& SiteBase(const Settings& settings, const Site& site) { return settings.*site.base; }

}  // namespace qb
