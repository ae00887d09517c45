// Rule sites as sites of the program: each loaded rule becomes a site of the
// registry (base/sites.h) with a driver whose stages fetch through the
// HarvestContext and hand the pages to the engine's pure cutters (cut.h).
// Codes follow the built-in sites (5, 6, … in load order); the name is the
// rule's, cleaned, in GB18030. A file that does not load, or a rule whose
// name another site has, is kept in the list of states with its error and
// left out of the registry: nothing stops the program.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/sites.h"
#include "rules/rule.h"

namespace qb {
struct Site;
}

namespace qb::rules {

inline constexpr int kFirstRuleSiteCode = 5;
inline constexpr size_t kMaxRuleSites = 32;  // rule sites the program takes at once
// The compiled sites added after the first four take codes above these.
static_assert(kFirstRuleSiteCode + static_cast<int>(kMaxRuleSites) <= kFirstLaterSiteCode);

// One rule file's site, or one that did not load.
struct RuleSiteState {
  std::string name;   // the site's name (UTF-8), "" when the file gave none
  std::string file;   // the file it came from (UTF-8 path)
  std::string state;  // "ready", or what is wrong: "file: field: message"
  int code = 0;       // the site's code when ready, else 0
  bool disabled = false;  // the file is switched off: kept on disk, left out of the menu
  std::string checked;    // when the file was last read (local time, "YYYY-MM-DD HH:MM:SS")
  bool ready() const { return code != 0; }
};

// Adds a rule as a site; the state says how it went (and is kept in the list).
const RuleSiteState& AddRuleSite(Rule rule, std::string file);

// Loads every *.json in `folder` (in name order; a file may hold one site or
// an array of them) and adds each rule that loads; a file whose name (without
// the folder) is in `disabled` is listed as "disabled" and adds nothing. A
// folder that is missing adds nothing. Loading again starts the list of
// states afresh: a site whose name was loaded before keeps its code and takes
// the new rule; a site that is gone stays in the registry (a site is never
// removed from it) but is no longer ready (RuleSiteReady).
void LoadRuleSites(const std::filesystem::path& folder, const std::vector<std::string>& disabled = {});

// Whether the rule site with this code is ready in the last load.
bool RuleSiteReady(int code);

// The switched-off rule files, kept in SetDir + "rule_sites_off.txt": one
// file name (UTF-8, without the folder) a line. A missing file is none.
std::filesystem::path DisabledRulesFile(const std::string& setDir);
std::vector<std::string> ReadDisabledRules(const std::filesystem::path& stateFile);
[[nodiscard]] bool WriteDisabledRules(const std::filesystem::path& stateFile, const std::vector<std::string>& names);

// AppDir + "sites/" (AppDir as the program keeps it: GBK, ending in "\\").
std::filesystem::path RuleSitesFolder(const std::string& appDir);

// Every rule site that was added or refused, in load order.
const std::vector<RuleSiteState>& RuleSiteStates();

// The rule behind a rule site; nullptr for a built-in site.
const Rule* RuleOfSite(const Site& site);

}  // namespace qb::rules
