// A JSON text's nesting, counted before it is parsed: a hostile answer or
// rule file of a million "[" would otherwise take the parser's and the
// printer's recursion down with it.
#pragma once

#include <string_view>

namespace qb::rules {

inline constexpr int kMaxJsonNesting = 128;

// Whether no array or object in `text` lies deeper than `limit` (strings and
// their escapes skipped).
inline bool JsonNestingWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace qb::rules
