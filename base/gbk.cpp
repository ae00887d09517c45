#include "base/gbk.h"

#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qb {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Code page 936 is stateless, so each character's conversion is a table
// look-up. The tables are worked out with iconv when the program is built
// (base/gbk_tables_gen.cpp writes them), and a test holds them against iconv:
//   kGbkEncode  the GBK form of every BMP character: 0 when it has none, a
//               value below 0x100 for one byte, else lead * 256 + trail
//   kGbkPairs   the character of lead 0x81-0xFE, trail 0x40-0xFE (0: none)
//   kGbkSingles the character of each single byte (0: none)
#include "gbk_tables.inc"

// One code point in GBK at `o` (one or two bytes); "?" when it has none.
inline char* PutGbk(char* o, char32_t cp, const uint16_t* table) {
  if (cp < 0x80) {
    *o++ = static_cast<char>(cp);
    return o;
  }
  const uint16_t v = cp < 0x10000 ? table[cp] : 0;
  if (v == 0) {
    *o++ = '?';
  } else if (v < 0x100) {
    *o++ = static_cast<char>(v);
  } else {
    *o++ = static_cast<char>(v >> 8);
    *o++ = static_cast<char>(v & 0xFF);
  }
  return o;
}

// The character at p[i] of a GBK text of n bytes: its code point and length.
// An invalid or truncated byte is U+FFFD of one byte, so decoding goes on with
// the next byte and an ASCII byte after a bad lead byte survives.
// GB18030's four-byte form (lead, digit, lead, digit), which no GBK text
// holds: a rule site's names and texts keep the characters GBK lacks in it.
// 0 when the bytes are no character.
char32_t DecodeFourBytes(const unsigned char* p) {
  const uint32_t linear = ((static_cast<uint32_t>(p[0] - 0x81) * 10 + (p[1] - 0x30)) * 126 + (p[2] - 0x81)) * 10 +
                          (p[3] - 0x30);
  constexpr uint32_t kSupplementaryStart = ((0x90 - 0x81) * 10 * 126 * 10);  // 0x90308130
  if (linear >= kSupplementaryStart) {
    const char32_t cp = 0x10000 + (linear - kSupplementaryStart);
    return cp <= 0x10FFFF ? cp : 0;
  }
  // The BMP characters outside GBK come in ranges that only the converter knows.
  thread_local iconv_t converter = iconv_open("UTF-32LE", "GB18030");
  if (converter == reinterpret_cast<iconv_t>(-1)) return 0;
  char in[4] = {static_cast<char>(p[0]), static_cast<char>(p[1]), static_cast<char>(p[2]), static_cast<char>(p[3])};
  unsigned char out[8] = {};
  char* inp = in;
  char* outp = reinterpret_cast<char*>(out);
  size_t inLeft = 4, outLeft = sizeof out;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1) || outLeft != 4) return 0;
  const char32_t cp = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<char32_t>(out[3]) << 24);
  return cp >= 0x80 && cp < 0x110000 ? cp : 0;
}

inline char32_t DecodeAt(const unsigned char* p, size_t i, size_t n, size_t& length) {
  const unsigned char b = p[i];
  length = 1;
  if (b < 0x80) return b;
  if (b >= 0x81 && b <= 0xFE && i + 1 < n && p[i + 1] >= 0x40 && p[i + 1] <= 0xFE) {
    if (const char32_t cp = kGbkPairs[(b - 0x81) * 191 + (p[i + 1] - 0x40)]) {
      length = 2;
      return cp;
    }
  }
  if (b >= 0x81 && b <= 0xFE && i + 3 < n && p[i + 1] >= 0x30 && p[i + 1] <= 0x39 && p[i + 2] >= 0x81 &&
      p[i + 2] <= 0xFE && p[i + 3] >= 0x30 && p[i + 3] <= 0x39) {
    if (const char32_t cp = DecodeFourBytes(p + i)) {
      length = 4;
      return cp;
    }
  }
  return kGbkSingles[b] ? kGbkSingles[b] : kReplacement;
}

// The length of the ASCII run at the start of p[0, n), eight bytes at a time.
size_t AsciiRun(const unsigned char* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// GBK → code points handed to `emit`, with DecodeAt's replacement rule, and
// runs of ASCII bytes to `ascii` whole. Every character of code page 936 lies
// in the BMP, and so does U+FFFD; a four-byte GB18030 character may not.
template <class Emit, class Ascii>
void ForEachGbk(std::string_view gbk, Emit&& emit, Ascii&& ascii) {
  const auto* p = reinterpret_cast<const unsigned char*>(gbk.data());
  const size_t n = gbk.size();
  for (size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      const size_t run = AsciiRun(p + i, n - i);
      ascii(gbk.data() + i, run);
      i += run;
      continue;
    }
    size_t length = 1;
    emit(DecodeAt(p, i, n, length));
    i += length;
  }
}

// The UTF-8 sequence at p[i] (p[i] >= 0x80) of a text of n bytes: true with
// its code point and length, false when it is malformed.
inline bool DecodeUtf8At(const unsigned char* p, size_t i, size_t n, char32_t& cp, size_t& length) {
  const unsigned char c = p[i];
  // Three bytes, the form of every Chinese character: decoded directly.
  if ((c & 0xF0) == 0xE0 && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
    const char32_t cp3 = (char32_t(c & 0x0F) << 12) | (char32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
    if (cp3 >= 0x800 && (cp3 < 0xD800 || cp3 > 0xDFFF)) {
      cp = cp3;
      length = 3;
      return true;
    }
  }
  size_t len = 0;
  char32_t value = 0;
  char32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2, value = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, value = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, value = c & 0x07, min = 0x10000;
  }
  if (len == 0 || i + len > n) return false;
  for (size_t k = 1; k < len; ++k) {
    if ((p[i + k] & 0xC0) != 0x80) return false;
    value = (value << 6) | (p[i + k] & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  cp = value;
  length = len;
  return true;
}

// How malformed UTF-8 is treated: the whole text fails, each malformed byte
// becomes "?", or each malformed sequence does.
enum class Malformed { Fail, MarkEachByte, MarkEachSequence };

// The length of the malformed sequence at p[i]: its maximal subpart, the
// longest start of a well-formed sequence that stands there (one byte when
// p[i] can begin none). One mark per subpart is how UTF-8 decoders commonly
// count replacements, so a truncated character is one mark and not two.
size_t MalformedLength(const unsigned char* p, size_t i, size_t n) {
  const unsigned char c = p[i];
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;   // no overlong form
    if (c == 0xED) high = 0x9F;  // no surrogate
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;   // no overlong form
    if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 1;
  }
  size_t k = 1;
  for (; k < length && i + k < n; ++k) {
    const unsigned char b = p[i + k];
    if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) break;
  }
  return k;
}

// UTF-8 → GBK in one pass, malformed bytes treated as `malformed` says (Fail:
// nullptr at the first). GBK never takes more bytes than UTF-8 for the same
// text, and a mark never more than the bytes it stands for, so the output is
// sized once; ASCII is copied sixteen bytes at a time (the output keeps
// sixteen bytes of room for the last copy).
// Converts into `o`, which has room for n + 16 bytes; the end of the output,
// or nullptr for malformed bytes under Fail.
char* Utf8BytesToGbkAt(const unsigned char* p, size_t n, Malformed malformed, char* o) {
  const uint16_t* table = kGbkEncode;
  size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    if (i + 16 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(v));
      if (mask == 0) {
        i += 16, o += 16;
        continue;
      }
      const auto ascii = static_cast<size_t>(__builtin_ctz(mask));
      i += ascii, o += ascii;
    }
#endif
    if (p[i] < 0x80) {
      *o++ = static_cast<char>(p[i++]);
      continue;
    }
    char32_t cp = 0;
    size_t length = 1;
    if (DecodeUtf8At(p, i, n, cp, length)) {
      o = PutGbk(o, cp, table);
      i += length;
    } else {
      if (malformed == Malformed::Fail) return nullptr;
      *o++ = '?';
      i += malformed == Malformed::MarkEachSequence ? MalformedLength(p, i, n) : 1;
    }
  }
  return o;
}

std::optional<std::string> Utf8BytesToGbk(std::string_view utf8, Malformed malformed) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  // A short text (a title, an address) goes through the stack: one string is made, at its size.
  if (n <= 240) {
    char buffer[256];
    const char* end = Utf8BytesToGbkAt(p, n, malformed, buffer);
    if (!end) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(end - buffer));
  }
  std::string out(n + 16, '\0');
  const char* end = Utf8BytesToGbkAt(p, n, malformed, out.data());
  if (!end) return std::nullopt;
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

}  // namespace

const uint16_t* GbkEncodeTable() { return kGbkEncode; }

std::string Utf8ToGbk(std::string_view utf8) { return *Utf8BytesToGbk(utf8, Malformed::MarkEachByte); }

std::string GbkToUtf8(std::string_view gbk) {
  std::string out;
  AppendGbkAsUtf8(out, gbk);
  return out;
}

void AppendGbkAsUtf8(std::string& out, std::string_view gbk) {
  // Each GBK byte becomes at most three UTF-8 bytes (U+FFFD for a bad byte).
  const size_t start = out.size();
  out.resize(start + gbk.size() * 3);
  char* o = out.data() + start;
  const auto emit = [&o](char32_t cp) {
    if (cp < 0x80) {
      *o++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *o++ = static_cast<char>(0xC0 | (cp >> 6));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (cp >> 12));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (cp >> 18));
      *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  const auto ascii = [&o](const char* run, size_t length) {
    std::memcpy(o, run, length);
    o += length;
  };
  ForEachGbk(gbk, emit, ascii);
  out.resize(static_cast<size_t>(o - out.data()));
}

void AppendUtf8AsGbk(std::string& out, std::string_view utf8) {
  const size_t start = out.size();
  out.resize(start + utf8.size() + 16);
  char* end = Utf8BytesToGbkAt(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(),
                               Malformed::MarkEachByte, out.data() + start);
  out.resize(static_cast<size_t>(end - out.data()));
}

size_t Utf8GbkOffsets::Walk(size_t to) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8_.data());
  const size_t n = std::min(to, utf8_.size());
  size_t i = at_;
  size_t gbk = gbk_;
  while (i < n && ok_) {
#if defined(__SSE2__)
    // Sixteen bytes at a time while the page has them, also for a short walk
    // (a cutter's walk from one marker to the next is a few bytes).
    if (i + 16 <= utf8_.size()) {
      const auto mask =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
      const size_t ascii = mask == 0 ? 16 : static_cast<size_t>(__builtin_ctz(mask));
      const size_t step = std::min(ascii, n - i);
      i += step, gbk += step;
      if (ascii == 16 || i >= n) continue;
    }
#endif
    if (p[i] < 0x80) {
      ++i, ++gbk;
      continue;
    }
    char32_t cp = 0;
    size_t length = 1;
    if (!DecodeUtf8At(p, i, utf8_.size(), cp, length)) {
      ok_ = false;
      break;
    }
    // PutGbk's length: two bytes for a pair, one for a single byte or "?".
    const uint16_t v = cp < 0x10000 ? kGbkEncode[cp] : 0;
    gbk += v >= 0x100 ? 2 : 1;
    i += length;
  }
  at_ = i;
  gbk_ = gbk;
  return gbk;
}

size_t Utf8GbkOffsets::GbkAt(size_t utf8Offset) { return Walk(utf8Offset); }

size_t Utf8GbkOffsets::FirstAtGbk(size_t gbkOffset) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8_.data());
  const size_t n = utf8_.size();
  // Whole ASCII stretches first (a byte is a byte there), then one character at a time.
  while (ok_ && at_ < n && gbk_ < gbkOffset) {
    if (p[at_] < 0x80) {
      const size_t run = std::min(AsciiRun(p + at_, n - at_), gbkOffset - gbk_);
      at_ += run, gbk_ += run;
      continue;
    }
    size_t next = at_ + 1;
    while (next < n && (p[next] & 0xC0) == 0x80) ++next;
    Walk(next);
  }
  return at_;
}

bool Utf8GbkOffsets::Take(std::string_view span, std::string& out) {
  const auto start = static_cast<size_t>(span.data() - utf8_.data());
  if (start < at_ || start + span.size() > utf8_.size()) {
    AppendUtf8AsGbk(out, span);  // not ahead of the walk: converted, not counted
    return ok_;
  }
  Walk(start);
  if (!ok_) return false;
  const size_t before = out.size();
  out.resize(before + span.size() + 16);
  const char* end = Utf8BytesToGbkAt(reinterpret_cast<const unsigned char*>(span.data()), span.size(), Malformed::Fail,
                                     out.data() + before);
  if (!end) {
    out.resize(before);
    return ok_ = false;
  }
  const auto produced = static_cast<size_t>(end - (out.data() + before));
  out.resize(before + produced);
  at_ = start + span.size();
  gbk_ += produced;
  return true;
}

bool Utf8GbkOffsets::Valid() {
  Walk(utf8_.size());
  return ok_;
}

std::u16string GbkToUtf16(std::string_view gbk) {
  std::u16string out(gbk.size(), u'\0');
  char16_t* o = out.data();
  // Four GB18030 bytes make at most two UTF-16 units.
  const auto emit = [&o](char32_t cp) {
    if (cp < 0x10000) {
      *o++ = static_cast<char16_t>(cp);
    } else {
      *o++ = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  };
  const auto ascii = [&o](const char* run, size_t length) {
    for (size_t k = 0; k < length; ++k) *o++ = static_cast<char16_t>(static_cast<unsigned char>(run[k]));
  };
  ForEachGbk(gbk, emit, ascii);
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::string Utf16ToGbk(std::u16string_view utf16) {
  const uint16_t* table = kGbkEncode;
  std::string out(utf16.size() * 2, '\0');
  char* o = out.data();
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char16_t u = utf16[i];
    if (u >= 0xD800 && u <= 0xDFFF) {
      // A surrogate pair is a character outside the BMP, which GBK has not; a lone surrogate is none.
      if (u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) ++i;
      *o++ = '?';
      continue;
    }
    o = PutGbk(o, u, table);
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::string DecodeUtf8Page(std::string_view bytes) {
  return Utf8BytesToGbk(bytes, Malformed::Fail).value_or(std::string());
}

std::string DecodeUtf8PageMarked(std::string_view bytes) {
  return *Utf8BytesToGbk(bytes, Malformed::MarkEachSequence);
}

bool SearchableAsGbkBytes(std::string_view needle) {
  const auto* p = reinterpret_cast<const unsigned char*>(needle.data());
  const size_t n = needle.size();
  for (size_t i = 0; i < n;) {
    size_t length = 1;
    const char32_t cp = DecodeAt(p, i, n, length);
    if (cp == kReplacement) return false;
    for (const uint16_t shared : kGbkShared)
      if (shared != 0 && cp == shared) return false;
    i += length;
  }
  return true;
}

namespace {

// The first place at or after `from` where `needle` (not empty) lies in
// `text`, or npos. Made for the short texts of list lines: sixteen places at a
// time by the needle's first and last bytes, the last places of the text in
// one more block that overlaps the one before.
size_t FindBytes(std::string_view text, std::string_view needle, size_t from) {
  const size_t m = needle.size(), n = text.size();
  if (m > n || from > n - m) return std::string_view::npos;
  const char* t = text.data();
  if (m == 1) {
    const void* hit = std::memchr(t + from, needle[0], n - from);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - t) : std::string_view::npos;
  }
  const size_t places = n - m + 1;  // the places a match can begin: 0 .. places - 1
  const auto matches = [&](size_t at) { return std::memcmp(t + at + 1, needle.data() + 1, m - 2) == 0; };
  size_t p = from;
#if defined(__SSE2__)
  if (places >= 16) {
    const __m128i first = _mm_set1_epi8(needle[0]), last = _mm_set1_epi8(needle[m - 1]);
    const auto candidates = [&](size_t q) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + q));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + q + m - 1));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    };
    for (; p + 16 <= places; p += 16) {
      for (unsigned mask = candidates(p); mask != 0; mask &= mask - 1) {
        const size_t at = p + static_cast<size_t>(__builtin_ctz(mask));
        if (matches(at)) return at;
      }
    }
    if (p < places) {
      const size_t q = places - 16;  // the last block, its places before p already tried
      for (unsigned mask = candidates(q) & ~((1u << (p - q)) - 1); mask != 0; mask &= mask - 1) {
        const size_t at = q + static_cast<size_t>(__builtin_ctz(mask));
        if (matches(at)) return at;
      }
    }
    return std::string_view::npos;
  }
#endif
  for (; p < places; ++p)
    if (t[p] == needle[0] && t[p + m - 1] == needle[m - 1] && matches(p)) return p;
  return std::string_view::npos;
}

}  // namespace

size_t FindGbkCharacters(std::string_view text, std::string_view needle) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  // A first byte that is never a trail byte (0x40-0xFE) starts a character
  // wherever it stands; otherwise the walk over the text's characters, kept
  // between the candidates, tells whether a candidate starts one.
  const auto first = static_cast<unsigned char>(needle[0]);
  const bool anywhere = first < 0x40 || first == 0xFF;
  size_t walk = 0;
  for (size_t from = 0;;) {
    const size_t hit = FindBytes(text, needle, from);
    if (hit == std::string_view::npos || anywhere) return hit;
    while (walk < hit) {
      size_t length = 1;
      if (p[walk] >= 0x80) DecodeAt(p, walk, n, length);
      walk += length;
    }
    if (walk == hit) return hit;
    from = hit + 1;
  }
}

std::string EditAsUtf16(std::string_view gbk, const std::function<void(std::u16string&)>& edit) {
  std::u16string wide = GbkToUtf16(gbk);
  edit(wide);
  return Utf16ToGbk(wide);
}

void ForEachGbkCharacter(std::string_view gbk,
                         const std::function<void(size_t at, size_t length, char32_t cp)>& visit) {
  const auto* p = reinterpret_cast<const unsigned char*>(gbk.data());
  const size_t n = gbk.size();
  for (size_t i = 0; i < n;) {
    size_t length = 1;
    const char32_t cp = DecodeAt(p, i, n, length);
    visit(i, length, cp);
    i += length;
  }
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace qb
