#include "harvest/script_char_fold.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/script.h"

namespace qb {
namespace {

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A three-byte UTF-8 character at `at` (all BMP CJK characters are), or 0.
char32_t ThreeByte(const std::string& s, size_t at) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[at + i]); };
  if ((b(0) & 0xF0) != 0xE0 || (b(1) & 0xC0) != 0x80 || (b(2) & 0xC0) != 0x80) return 0;
  return static_cast<char32_t>((b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F));
}

// For every BMP code point, its Simplified form, 0 where it stays. Worked out
// through the t2s tables from one text of the CJK blocks, one character a line,
// so that no phrase converts as a whole.
const std::vector<uint16_t>& Table() {
  static const std::vector<uint16_t> table = [] {
    std::vector<uint16_t> t(0x10000, 0);
    std::string all;
    std::vector<char32_t> codes;
    const auto block = [&](char32_t from, char32_t to) {
      for (char32_t c = from; c <= to; ++c) {
        AppendUtf8(all, c);
        all += '\n';
        codes.push_back(c);
      }
    };
    block(0x3400, 0x4DBF);
    block(0x4E00, 0x9FFF);
    block(0xF900, 0xFAFF);
    const std::string folded = FoldScript(all);
    size_t at = 0;
    for (const char32_t code : codes) {
      const size_t end = folded.find('\n', at);
      if (end == std::string::npos) break;
      if (end - at == 3) {
        if (const char32_t f = ThreeByte(folded, at); f && f != code) t[code] = static_cast<uint16_t>(f);
      }
      at = end + 1;
    }
    return t;
  }();
  return table;
}

}  // namespace

char32_t SimplifiedChar(char32_t c) {
  if (c < 0x3400 || c > 0xFAFF) return c;
  const uint16_t f = Table()[c];
  return f ? f : c;
}

void SimplifyChars(std::u32string& text) {
  const uint16_t* table = nullptr;
  for (char32_t& c : text) {
    if (c < 0x3400 || c > 0xFAFF) continue;
    if (!table) table = Table().data();
    if (const uint16_t f = table[c]) c = f;
  }
}

}  // namespace qb
