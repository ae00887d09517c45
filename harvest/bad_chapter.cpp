#include "harvest/bad_chapter.h"

#include "base/gbk.h"
#include "base/settings.h"
#include "harvest/scan.h"

namespace qb {

BadChapterRules BadChapterRulesFrom(const Settings& settings) {
  FetchTuning tuning = ReadFetchTuning(settings);
  return {tuning.minChars, std::move(tuning.blockPhrases)};
}

size_t VisibleChars(std::string_view text) {
  std::string visible(text);
  StripTags(visible);
  size_t count = 0;
  for (const char16_t c : GbkToUtf16(visible)) {
    if (c <= u' ' || c == u'\u3000' || c == u'\u00a0') continue;
    ++count;
  }
  // "&nbsp;" counts as white space, not as six characters.
  for (size_t at = visible.find("&nbsp;"); at != std::string::npos; at = visible.find("&nbsp;", at + 6))
    count = count >= 6 ? count - 6 : 0;
  return count;
}

std::string BadChapterReason(const BadChapterRules& rules, std::string_view page, std::string_view text) {
  for (const std::string& phrase : rules.blockPhrases) {
    if (!phrase.empty() && FindFrom(phrase, page, 0) >= 0) return "block page (" + GbkToUtf8(phrase) + ")";
  }
  if (rules.minChars <= 0) return {};
  const size_t chars = VisibleChars(text);
  if (chars == 0) return "empty text";
  if (page.size() < kSmallPageBytes && chars < static_cast<size_t>(rules.minChars))
    return "short text (" + std::to_string(chars) + " characters) on a small page";
  return {};
}

}  // namespace qb
