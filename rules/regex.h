// Regular expressions of rules: PCRE2 in UTF mode, compiled with JIT where
// the machine has it, and matched under limits: a match limit per start
// position, a backtracking depth and heap limit, and a time budget shared by
// every match on one page. A pattern that runs into a limit gives an error,
// never a hang.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qb::rules {

// The time every regular expression on one page may take together.
class RegexBudget final {
 public:
  explicit RegexBudget(std::chrono::milliseconds budget);
  bool Exhausted() const { return std::chrono::steady_clock::now() > deadline_; }

 private:
  std::chrono::steady_clock::time_point deadline_;
};

class Regex final {
 public:
  // Compiles `pattern`; on failure `error` says what is wrong and where.
  static std::shared_ptr<const Regex> Compile(std::string_view pattern, std::string& error);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  int CaptureCount() const { return captures_; }
  const std::string& pattern() const { return pattern_; }

  // One match: the offsets of group 0..CaptureCount() (npos for a group that
  // took no part).
  struct Match {
    std::vector<size_t> begin, end;
    std::string_view Group(std::string_view subject, int group) const;
  };

  // Calls `each` for successive matches in `subject` (UTF-8) until it returns
  // false or none is left. Returns an error text when a limit was reached
  // (the matches reported before it stand), empty otherwise.
  std::string ForEachMatch(std::string_view subject, RegexBudget& budget,
                           const std::function<bool(const Match&)>& each) const;

  // Every match replaced by `with`, in which $1 … $9 and ${n} stand for a
  // group and $$ for "$". Same errors as ForEachMatch; on error the subject
  // is left as it was.
  std::string Replace(std::string& subject, std::string_view with, RegexBudget& budget) const;

 private:
  Regex() = default;
  struct Code;
  std::unique_ptr<Code> code_;
  int captures_ = 0;
  std::string pattern_;
};

}  // namespace qb::rules
