// Chapters that arrived but are no chapter: an empty text, a very short text
// on a small page (a notice in place of the chapter), or a page that carries
// a phrase of a site's block page ("访问过于频繁"). Such a chapter counts as
// one that could not be fetched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qb {

struct Settings;

// A page under this many bytes is small: a site's real chapter page, with its
// menus and links around the text, is larger.
inline constexpr size_t kSmallPageBytes = 4096;

struct BadChapterRules {
  int minChars = 0;                       // 0: neither the empty nor the short text counts
  std::vector<std::string> blockPhrases;  // GBK
  bool Active() const { return minChars > 0 || !blockPhrases.empty(); }
};

// chapter.min-chars and chapter.block-phrases.
BadChapterRules BadChapterRulesFrom(const Settings& settings);

// The characters a reader sees of a cut text (GBK): without tags, "&nbsp;"
// and white space; counting stops at `enough`.
size_t VisibleChars(std::string_view text, size_t enough = static_cast<size_t>(-1));

// Why the chapter cut as `text` from `page` (the page as the cutter saw it) is
// bad, in a few words (UTF-8); empty when it is good.
std::string BadChapterReason(const BadChapterRules& rules, std::string_view page, std::string_view text);

}  // namespace qb
