// One character folded to its Simplified form, at the speed of a table look-up,
// for the keys that compare book names and chapter titles between sources.
#pragma once

#include <string>

namespace qb {

// The Simplified form of a Traditional CJK character of the Basic Multilingual
// Plane when the t2s tables map it to one character; any other character as
// it is. The table is worked out once, on first use.
char32_t SimplifiedChar(char32_t c);

// The same over a whole decoded text, in place, looking the table up once.
void SimplifyChars(std::u32string& text);

}  // namespace qb
