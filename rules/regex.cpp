#include "rules/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "rules/limits.h"

namespace qb::rules {

RegexBudget::RegexBudget(std::chrono::milliseconds budget) : deadline_(std::chrono::steady_clock::now() + budget) {}

struct Regex::Code {
  pcre2_code* code = nullptr;
  bool jit = false;
  ~Code() { pcre2_code_free(code); }
};

namespace {

// The match context and JIT stack of this thread, with the limits set once.
struct MatchResources {
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* stack = nullptr;
  MatchResources() {
    context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(context, kRegexMatchLimit);
    pcre2_set_depth_limit(context, kRegexDepthLimit);
    pcre2_set_heap_limit(context, kRegexHeapLimitKb);
    stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
    if (stack) pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~MatchResources() {
    pcre2_jit_stack_free(stack);
    pcre2_match_context_free(context);
  }
};

MatchResources& Resources() {
  thread_local MatchResources resources;
  return resources;
}

std::string ErrorText(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

// A match is looked for from at most kStartsPerCall start positions per call,
// so that the budget is looked at between calls even where every start
// position costs nearly the match limit. Each call sees only the subject up
// to kWindow bytes past its last start position, in partial mode: a call
// that needs to look further gives a partial result and is repeated on the
// whole subject. That keeps a search over a long page without a match from
// going over the rest of the page once per call.
constexpr size_t kStartsPerCall = 512;
constexpr size_t kWindow = 32 * 1024;

}  // namespace

std::string_view Regex::Match::Group(std::string_view subject, int group) const {
  if (group < 0 || static_cast<size_t>(group) >= begin.size() || begin[group] == std::string_view::npos) return {};
  return subject.substr(begin[group], end[group] - begin[group]);
}

std::shared_ptr<const Regex> Regex::Compile(std::string_view pattern, std::string& error) {
  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  pcre2_set_parens_nest_limit(cc, kRegexParensLimit);
  pcre2_set_max_pattern_length(cc, kMaxSelectorLength);
  int code = 0;
  PCRE2_SIZE offset = 0;
  // A callout would do nothing (no callout function is set); forbid it all
  // the same so that a rule cannot expect one.
  pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                       PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_USE_OFFSET_LIMIT, &code, &offset, cc);
  pcre2_compile_context_free(cc);
  if (!compiled) {
    error = ErrorText(code) + " at offset " + std::to_string(offset);
    return nullptr;
  }
  std::shared_ptr<Regex> re(new Regex);
  re->code_ = std::make_unique<Code>();
  re->code_->code = compiled;
  re->code_->jit = pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD) == 0;
  uint32_t captures = 0;
  pcre2_pattern_info(compiled, PCRE2_INFO_CAPTURECOUNT, &captures);
  re->captures_ = static_cast<int>(captures);
  re->pattern_ = std::string(pattern);
  return re;
}

Regex::~Regex() = default;

std::string Regex::ForEachMatch(std::string_view subject, RegexBudget& budget,
                                const std::function<bool(const Match&)>& each) const {
  MatchResources& res = Resources();
  std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> data(
      pcre2_match_data_create_from_pattern(code_->code, nullptr), pcre2_match_data_free);
  const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
  const auto match = [&](size_t start, uint32_t options) {
    const size_t last = start + kStartsPerCall;
    pcre2_set_offset_limit(res.context, last);
    if (subject.size() > last + kWindow) {
      const int rc = pcre2_match(code_->code, s, last + kWindow, start, options | PCRE2_PARTIAL_HARD, data.get(),
                                 res.context);
      if (rc != PCRE2_ERROR_PARTIAL) return rc;
    }
    return pcre2_match(code_->code, s, subject.size(), start, options, data.get(), res.context);
  };
  size_t start = 0;
  bool afterEmpty = false;
  Match m;
  const auto nextCharacter = [&](size_t at) {
    ++at;
    while (at < subject.size() && (static_cast<unsigned char>(subject[at]) & 0xC0) == 0x80) ++at;
    return at;
  };
  while (start <= subject.size()) {
    if (budget.Exhausted())
      return "the regular expressions took longer than " + std::to_string(kRegexBudgetMs) + " ms on one page";
    const int rc = match(start, afterEmpty ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0);
    if (rc == PCRE2_ERROR_NOMATCH) {
      if (afterEmpty) {
        // No non-empty match right here: go on one character further.
        afterEmpty = false;
        start = nextCharacter(start);
        continue;
      }
      if (start + kStartsPerCall >= subject.size()) return {};
      start = nextCharacter(start + kStartsPerCall);
      continue;
    }
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
        rc == PCRE2_ERROR_JIT_STACKLIMIT)
      return "the regular expression reached its limit (" + ErrorText(rc) + ")";
    if (rc < 0) return "the regular expression failed (" + ErrorText(rc) + ")";
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    const size_t groups = static_cast<size_t>(captures_) + 1;
    m.begin.assign(groups, std::string_view::npos);
    m.end.assign(groups, std::string_view::npos);
    for (size_t g = 0; g < groups && g < static_cast<size_t>(rc); ++g) {
      if (ov[2 * g] == PCRE2_UNSET) continue;
      m.begin[g] = ov[2 * g];
      m.end[g] = ov[2 * g + 1];
    }
    if (!each(m)) return {};
    const size_t end = ov[1];
    afterEmpty = end == ov[0];
    start = end;
  }
  return {};
}

std::string Regex::Replace(std::string& subject, std::string_view with, RegexBudget& budget) const {
  std::string out;
  size_t copied = 0;
  const std::string_view view(subject);
  const std::string error = ForEachMatch(view, budget, [&](const Match& m) {
    out.append(view.substr(copied, m.begin[0] - copied));
    for (size_t i = 0; i < with.size(); ++i) {
      if (with[i] != '$' || i + 1 == with.size()) {
        out += with[i];
        continue;
      }
      const char next = with[i + 1];
      if (next == '$') {
        out += '$';
        ++i;
      } else if (next >= '0' && next <= '9') {
        out.append(m.Group(view, next - '0'));
        ++i;
      } else if (next == '{') {
        const size_t close = with.find('}', i + 2);
        int group = -1;
        if (close != std::string_view::npos && close > i + 2 && close - i - 2 <= 2) {
          group = 0;
          for (size_t k = i + 2; k < close; ++k) group = with[k] >= '0' && with[k] <= '9' ? group * 10 + (with[k] - '0') : -1000;
        }
        if (group >= 0) {
          out.append(m.Group(view, group));
          i = close;
        } else {
          out += '$';
        }
      } else {
        out += '$';
      }
    }
    copied = m.end[0];
    return true;
  });
  if (!error.empty()) return error;
  if (copied == 0 && out.empty()) return {};  // no match: the subject stays as it is
  out.append(view.substr(copied));
  subject = std::move(out);
  return {};
}

}  // namespace qb::rules
