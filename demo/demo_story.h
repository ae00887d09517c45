// The chapter texts of the sample books: scenes of description, action,
// dialogue and thought, put together from the word material of
// demo_story.cpp and the book's own people and place. The same book, seed and
// length give the same text on every run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "demo/demo_book.h"

namespace qb::demo {

// The longest paragraph StoryParagraphs makes, in characters; the closing
// line is shorter still.
constexpr size_t kMaxStoryParagraph = 200;

// Paragraphs (UTF-8 text, no markup) that together hold at least `minChars`
// characters and at most minChars + 2 * kMaxStoryParagraph: scenes are told
// until the text reaches `minChars`, then one closing line follows.
std::vector<std::string> StoryParagraphs(const Book& book, uint64_t seed, size_t minChars);

// Characters (code points) of a UTF-8 text.
size_t CharCount(std::string_view utf8);

}  // namespace qb::demo
