// The caps that hold for every rule and every page a rule cuts. A rule comes
// from strangers, so nothing in it may make a cut run without end or grow
// without bound; these figures are documented in docs/site-rules.md.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qb::rules {

inline constexpr size_t kMaxRuleFileBytes = 256 * 1024;  // one rule file, or one imported text
inline constexpr size_t kMaxSitesPerImport = 64;         // sites in one imported array
inline constexpr size_t kMaxSelectorLength = 1024;       // bytes of one selector expression
inline constexpr int kMaxSelectorDepth = 12;             // CSS steps, XPath bracket nesting, JSON path steps
inline constexpr size_t kMaxSelectorAlternatives = 8;    // CSS "a, b" alternatives
inline constexpr size_t kMaxNameBytes = 200;             // the site's name
inline constexpr size_t kMaxHeaders = 16;                // request headers of a site
inline constexpr size_t kMaxHeaderBytes = 1024;          // one header value
inline constexpr size_t kMaxPhrases = 64;                // block phrases, removed phrases
inline constexpr size_t kMaxReplacements = 64;           // regex replacements per clean set
inline constexpr size_t kMaxTemplateBytes = 2048;        // an address or body template

inline constexpr size_t kMaxPageBytes = 16u << 20;   // a page larger than this is refused
inline constexpr size_t kMaxItems = 20000;           // entries one list selector yields on one page
inline constexpr size_t kMaxFieldBytes = 1024;       // one name, author, address or latest chapter
inline constexpr size_t kMaxIntroBytes = 64 * 1024;  // a book's introduction
inline constexpr size_t kMaxContentBytes = 4u << 20; // one chapter page's text
inline constexpr int kMaxChapterPages = 50;          // pages one chapter may be split over
inline constexpr int kMaxListPages = 500;            // pages of one contents, book list or search

inline constexpr uint32_t kRegexMatchLimit = 200000;    // PCRE2 match limit per start position
inline constexpr uint32_t kRegexDepthLimit = 10000;     // PCRE2 backtracking depth (interpreter)
inline constexpr uint32_t kRegexHeapLimitKb = 16384;    // PCRE2 heap for backtracking (interpreter)
inline constexpr uint32_t kRegexParensLimit = 64;       // nesting of parentheses in a pattern
inline constexpr int kRegexBudgetMs = 1500;             // all regular expressions on one page together
inline constexpr unsigned long kXPathOpLimit = 20000000;  // XPath steps per evaluation

}  // namespace qb::rules
