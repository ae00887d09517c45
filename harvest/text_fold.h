// Character helpers shared by the comparisons of titles and names between
// sources: UTF-8 decoding, spaces, punctuation, brackets and width folding.
#pragma once

#include <string>
#include <string_view>

namespace qb::fold {

// Decodes UTF-8 into code points; a malformed byte stands for itself.
inline void DecodeUtf8(std::string_view s, std::u32string& out) {
  out.resize(s.size());
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out[n++] = c;
      ++i;
      continue;
    }
    const int len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = len != 0 && i + static_cast<size_t>(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto t = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      ok = (t & 0xC0) == 0x80;
      cp = (cp << 6) | (t & 0x3F);
    }
    if (!ok) {
      out[n++] = c;  // a malformed byte stands for itself
      ++i;
      continue;
    }
    out[n++] = cp;
    i += static_cast<size_t>(len);
  }
  out.resize(n);
}

inline bool IsSpace(char32_t c) { return c == U' ' || c == U'\t' || c == 0x3000 || c == 0xA0 || c == U'\r' || c == U'\n'; }

// Punctuation and symbols dropped from a compared title.
inline bool IsPunct(char32_t c) {
  if (c < 0x80) return !((c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'));
  if (c >= 0x2000 && c <= 0x206F) return true;  // general punctuation, zero-width characters
  if (c >= 0x3005 && c <= 0x3007) return false;  // 々 〆 〇 are letters
  if (c >= 0x3000 && c <= 0x303F) return true;  // CJK punctuation
  if (c >= 0xFF01 && c <= 0xFF0F) return true;
  if (c >= 0xFF1A && c <= 0xFF20) return true;
  if (c >= 0xFF3B && c <= 0xFF40) return true;
  if (c >= 0xFF5B && c <= 0xFF65) return true;
  if (c == 0xFEFF || c == 0xB7 || c == 0xA0) return true;
  return false;
}

inline char32_t Closer(char32_t open) {
  switch (open) {
    case U'(': return U')';
    case U'（': return U'）';
    case U'[': return U']';
    case U'【': return U'】';
    case U'〔': return U'〕';
    case U'〖': return U'〗';
    default: return 0;
  }
}

inline char32_t Folded(char32_t c) {
  if (c >= 0xFF21 && c <= 0xFF3A) return c - 0xFF21 + U'a';
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0xFF41 + U'a';
  if (c >= 0xFF10 && c <= 0xFF19) return c - 0xFF10 + U'0';
  if (c >= U'A' && c <= U'Z') return c - U'A' + U'a';
  return c;
}

}  // namespace qb::fold
