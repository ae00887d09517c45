// `quillbay-cli site test`: runs a rule's stages against its site and reports
// what each found. A run can save every page it fetched (--record DIR) and a
// later run can be made against such a recording, offline (--against DIR),
// reporting where its findings differ from the recorded ones.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "base/settings.h"
#include "rules/rule.h"

namespace qb::cli {

struct SiteTestOptions {
  std::string stage;  // "" for all; else categories, books, search, book, contents or chapter
  std::optional<std::string> key;      // the search word (UTF-8)
  std::optional<std::string> address;  // where the stage begins, instead of what the stages before it found
  std::optional<std::string> record;   // a folder to save the pages and the findings in
  std::optional<std::string> against;  // a folder a run was recorded in
};

// The stage names in the order they run.
bool IsSiteTestStage(const std::string& stage);

// Prints the findings to `out`; returns the exit status: 0, or 1 when a run
// against a recording differs from it. Throws std::runtime_error for a
// recording that cannot be written or read.
int RunSiteTest(const rules::Rule& rule, const SiteTestOptions& options, const Settings& settings, std::ostream& out);

}  // namespace qb::cli
