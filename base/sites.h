// The novel sites the program knows: the site registry. Sites are added at
// run time (AddSite); the four built-in ones come first, in the order of the
// "网站" menu, added by harvest/builtin_sites.cpp before the first lookup.
// Each site's harvesting is described by its driver under harvest/; this
// layer knows the driver only by name. Everything else finds a site here, by
// name or code, and goes through that description.
#pragma once

#include <deque>
#include <string>
#include <string_view>

namespace qb {

struct Settings;
struct SiteDriver;

// Site codes: 1-4 are the four first sites; 5 up to (not including)
// kFirstLaterSiteCode are handed out to the rule sites in the order they load
// (rules/rule_sites.h); a compiled site added later takes a code from
// kFirstLaterSiteCode up. AddSite refuses a compiled site with a rule site's code.
inline constexpr int kFirstLaterSiteCode = 100;

struct Site {
  int code = 0;                           // SiteCode, also the Tag of its menu item and of the state file
  std::string name;                       // display name (GBK): the identity of the site and its folder name
  std::string menuItem;                   // the "网站" menu item that picks the site
  std::string caption;                    // that item's caption (GBK)
  bool categoryAddressFile = false;       // the site keeps fenlei.ml.list beside fenlei.ml
  std::string Settings::*base = nullptr;  // the setting that holds SiteBase (the first four sites)
  const SiteDriver* driver = nullptr;     // its harvests, defined in the site's file
  std::string ownBase;                    // SiteBase of a site without a setting (a rule site)
  // A compiled site declares its base-address setting here instead of in
  // Settings: the key ("site5.base") and its built-in value (ASCII, no
  // trailing "/"). The settings file reads and lists the key from this.
  std::string baseKey;
  std::string baseDefault;
};

// In the order of the "网站" menu: 多玩, 飞库, 小说阅读网, 言情小说吧, then
// the sites added later in the order they came. A site found here stays where
// it is while others are added.
const std::deque<Site>& Sites();

// Adds a site after those there. False (and nothing added) for a site
// without a driver or a base, or whose code or name another site has.
bool AddSite(Site site);

// The sites a layer above adds before the first lookup (the built-in ones):
// `add` runs once, at the first call of Sites() or a lookup.
void SetFirstSites(void (*add)());

// Byte-exact lookup by display name; nullptr for an unknown name.
const Site* SiteByName(std::string_view gbkName);
// nullptr for a code no site has.
const Site* SiteByCode(int code);
// Whether two display names (as position entries and synced places keep
// them) stand for the same site: the same site of the table, or, for a name
// the table does not hold (a rule site not loaded here), the same bytes.
bool SameSite(std::string_view gbkName, std::string_view otherGbkName);
// A display name or a code, as typed on the command line (UTF-8).
const Site* SiteByArgument(std::string_view utf8);

// A site compiled into the program (its base is a setting), as against a
// rule site (its base its own).
inline bool IsCompiled(const Site& site) { return site.base != nullptr || !site.baseKey.empty(); }

// SiteBase: the site's base address from the settings (or its own).
const std::string& SiteBase(const Settings& settings, const Site& site);
// Sets the site's base address in the settings; false for a site without a
// setting (a rule site keeps its own).
bool SetSiteBase(Settings& settings, const Site& site, std::string gbkBase);

}  // namespace qb
