// Splits Chinese (and Latin) text into the sentences that are read aloud one
// after another. No Qt: it works on UTF-16 text, as a text view holds it.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace qb {

struct SentenceSpan {
  size_t at = 0;      // UTF-16 offset of the sentence's first character
  size_t length = 0;  // UTF-16 units, without the blanks around it
  bool operator==(const SentenceSpan&) const = default;
};

// A sentence ends after 。！？!? or an ellipsis (…, several dots), taking the
// closing quotes and brackets that follow (”’」』）》"'); a line or paragraph
// break always ends one. Blanks (spaces, full-width spaces, tabs, no-break
// spaces) around a sentence are left out, and a piece of nothing but blanks
// and punctuation is no sentence.
std::vector<SentenceSpan> SplitSentences(std::u16string_view text);

}  // namespace qb
