// The rule files bundled with the program (resources/sites/*.json), compiled
// in so that --demo can write them with the demo server's address; the build
// generates their definition from the files themselves.
#pragma once

#include <span>
#include <string_view>

namespace qb::demo {

struct BundledRule {
  std::string_view fileName;  // "moxiang.json"
  std::string_view text;      // the file as bundled (UTF-8 JSON)
};

std::span<const BundledRule> BundledRules();

}  // namespace qb::demo
