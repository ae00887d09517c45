// Fixtures of the rule-engine tests: the files under tests/fixtures/rules/
// and rules compiled from them or from inline JSON.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/gbk.h"
#include "rules/charset.h"
#include "rules/rule.h"

namespace qb::rules::test {

inline std::string FixturePath(const std::string& name) { return std::string(QB_RULES_FIXTURES) + "/" + name; }

inline std::string ReadFixture(const std::string& name) {
  std::ifstream in(FixturePath(name), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline Rule FixtureRule(const std::string& name) {
  LoadResult r = LoadRuleFile(FixturePath(name));
  if (!r.errors.empty()) ADD_FAILURE() << r.errors.front().Text();
  return r.rules.empty() ? Rule{} : std::move(r.rules.front());
}

// A rule from JSON text; the test fails when it does not load.
inline Rule RuleFrom(const std::string& json) {
  LoadResult r = ParseRuleFile(json, "inline.json");
  if (!r.errors.empty()) ADD_FAILURE() << r.errors.front().Text();
  return r.rules.empty() ? Rule{} : std::move(r.rules.front());
}

// GB18030 output back to UTF-8, to compare with readable expectations.
inline std::string U(const std::string& gb) { return Gb18030ToUtf8(gb); }

}  // namespace qb::rules::test
