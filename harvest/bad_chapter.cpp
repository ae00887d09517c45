#include "harvest/bad_chapter.h"

#include <string.h>

#include "base/gbk.h"
#include "base/settings.h"

namespace qb {

BadChapterRules BadChapterRulesFrom(const Settings& settings) {
  FetchTuning tuning = ReadFetchTuning(settings);
  return {tuning.minChars, std::move(tuning.blockPhrases)};
}

size_t VisibleChars(std::string_view text, size_t enough) {
  // One walk without copies: a tag, "&nbsp;" and white space (ASCII, and the
  // full-width space A1A1) count as nothing; any other character as one.
  size_t count = 0;
  for (size_t i = 0; i < text.size() && count < enough;) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '<') {
      const size_t close = text.find('>', i + 1);
      if (close != std::string_view::npos) {
        i = close + 1;
        continue;
      }
    }
    if (c == '&' && text.substr(i, 6) == "&nbsp;") {
      i += 6;
      continue;
    }
    if (c >= 0x81 && c <= 0xFE && i + 1 < text.size()) {
      if (!(c == 0xA1 && static_cast<unsigned char>(text[i + 1]) == 0xA1)) ++count;
      i += 2;
      continue;
    }
    if (c > ' ') ++count;
    ++i;
  }
  return count;
}

std::string BadChapterReason(const BadChapterRules& rules, std::string_view page, std::string_view text) {
  for (const std::string& phrase : rules.blockPhrases) {
    // memmem rather than find: a phrase's first byte, a GBK lead byte, stands
    // all over a Chinese page, and find compares the phrase at each of them.
    if (!phrase.empty() && ::memmem(page.data(), page.size(), phrase.data(), phrase.size()) != nullptr)
      return "block page (" + GbkToUtf8(phrase) + ")";
  }
  if (rules.minChars <= 0) return {};
  // Counting stops once the text is long enough.
  const size_t chars = VisibleChars(text, static_cast<size_t>(rules.minChars));
  if (chars == 0) return "empty text";
  if (page.size() < kSmallPageBytes && chars < static_cast<size_t>(rules.minChars))
    return "short text (" + std::to_string(chars) + " characters) on a small page";
  return {};
}

}  // namespace qb
