#include "base/gbk.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace qb {
namespace {

static_assert(std::endian::native == std::endian::little, "the UTF-32LE buffers below assume a little-endian host");

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kInvalid = 0xFFFFFFFF;  // a unit that has no character: becomes "?" in GBK

// One iconv descriptor per thread and direction; iconv_t must not be shared
// between threads.
class Iconv final {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1))
      throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
  }
  ~Iconv() { iconv_close(cd_); }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  iconv_t Reset() {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    return cd_;
  }

 private:
  iconv_t cd_;
};

// Code page 936 is stateless, so it is worked out once per character with
// iconv and then looked up: a page of a few megabytes converts in a single
// pass instead of going through iconv character by character.

// The GBK form of every character of the Basic Multilingual Plane: 0 when it
// has none, a value below 0x100 for one byte, else lead byte * 256 + trail byte.
const std::vector<uint16_t>& EncodeTable() {
  static const std::vector<uint16_t> table = [] {
    std::vector<uint16_t> t(0x10000, 0);
    for (char32_t cp = 0; cp < 0x80; ++cp) t[cp] = static_cast<uint16_t>(cp);
    Iconv cd("CP936", "UTF-32LE");
    for (char32_t cp = 0x80; cp < 0x10000; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      char32_t one = cp;
      char* in = reinterpret_cast<char*>(&one);
      size_t inLeft = sizeof one;
      unsigned char bytes[4];
      char* o = reinterpret_cast<char*>(bytes);
      size_t oLeft = sizeof bytes;
      if (iconv(cd.Reset(), &in, &inLeft, &o, &oLeft) == static_cast<size_t>(-1)) continue;
      const size_t n = sizeof bytes - oLeft;
      if (n == 1) t[cp] = bytes[0];
      if (n == 2) t[cp] = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    }
    return t;
  }();
  return table;
}

// The character of every two-byte GBK sequence (lead 0x81-0xFE, trail
// 0x40-0xFE) and of every single byte; 0 when the bytes are not a character.
struct DecodeTables {
  std::vector<char32_t> pairs = std::vector<char32_t>(126 * 191, 0);
  char32_t single[256] = {};
};

const DecodeTables& Decoding() {
  static const DecodeTables tables = [] {
    DecodeTables t;
    Iconv cd("UTF-32LE", "CP936");
    auto decode = [&cd](const unsigned char* bytes, size_t n) -> char32_t {
      char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(bytes));
      size_t inLeft = n;
      char32_t out[2] = {};
      char* o = reinterpret_cast<char*>(out);
      size_t oLeft = sizeof out;
      if (iconv(cd.Reset(), &in, &inLeft, &o, &oLeft) == static_cast<size_t>(-1) || inLeft != 0) return 0;
      return sizeof out - oLeft == sizeof(char32_t) ? out[0] : 0;
    };
    for (int b = 0; b < 0x80; ++b) t.single[b] = static_cast<char32_t>(b);
    for (int b = 0x80; b < 0x100; ++b) {
      const unsigned char byte = static_cast<unsigned char>(b);
      t.single[b] = decode(&byte, 1);
    }
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        const unsigned char pair[2] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)};
        t.pairs[(lead - 0x81) * 191 + (trail - 0x40)] = decode(pair, 2);
      }
    }
    return t;
  }();
  return tables;
}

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

// Code points → GBK; a code point without a GBK form (or kInvalid) becomes "?".
std::string Utf32ToGbk(const std::u32string& text) {
  const uint16_t* table = EncodeTable().data();
  std::string out(text.size() * 2, '\0');
  char* o = out.data();
  for (char32_t cp : text) o = PutGbk(o, cp, table);
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

// The character at p[i] of a GBK text of n bytes: its code point and length.
// An invalid or truncated byte is U+FFFD of one byte, so decoding goes on with
// the next byte and an ASCII byte after a bad lead byte survives.
inline char32_t DecodeAt(const DecodeTables& t, const unsigned char* p, size_t i, size_t n, size_t& length) {
  const unsigned char b = p[i];
  length = 1;
  if (b < 0x80) return b;
  if (b >= 0x81 && b <= 0xFE && i + 1 < n && p[i + 1] >= 0x40 && p[i + 1] <= 0xFE) {
    if (const char32_t cp = t.pairs[(b - 0x81) * 191 + (p[i + 1] - 0x40)]) {
      length = 2;
      return cp;
    }
  }
  return t.single[b] ? t.single[b] : kReplacement;
}

// GBK → code points, with DecodeAt's replacement rule.
std::u32string GbkToUtf32(std::string_view gbk) {
  const DecodeTables& t = Decoding();
  std::u32string out;
  out.reserve(gbk.size());
  const auto* p = reinterpret_cast<const unsigned char*>(gbk.data());
  const size_t n = gbk.size();
  for (size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      out.push_back(p[i]);
      ++i;
      continue;
    }
    size_t length = 1;
    out.push_back(DecodeAt(t, p, i, n, length));
    i += length;
  }
  return out;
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

// UTF-8 → code points, handed to `emit` one by one, and runs of ASCII bytes
// to `ascii` whole. Strict: false at the first malformed sequence. Lenient: a
// malformed byte becomes kInvalid and decoding resumes at the next byte.
template <class Emit, class Ascii>
bool ForEachUtf8(std::string_view s, bool strict, Emit&& emit, Ascii&& ascii) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      const size_t run = AsciiRun(p + i, n - i);
      ascii(s.data() + i, run);
      i += run;
      continue;
    }
    // Three bytes, the form of every Chinese character: decoded directly.
    if ((c & 0xF0) == 0xE0 && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
      const char32_t cp3 = (char32_t(c & 0x0F) << 12) | (char32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
      if (cp3 >= 0x800 && (cp3 < 0xD800 || cp3 > 0xDFFF)) {
        emit(cp3);
        i += 3;
        continue;
      }
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    }
    bool ok = len > 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      if (strict) return false;
      emit(kInvalid);
      ++i;
      continue;
    }
    emit(cp);
    i += len;
  }
  return true;
}

// UTF-8 → GBK in one pass. GBK never takes more bytes than UTF-8 for the
// same text (a malformed byte becomes one "?"), so the output is sized once.
std::optional<std::string> Utf8BytesToGbk(std::string_view utf8, bool strict) {
  const uint16_t* table = EncodeTable().data();
  std::string out(utf8.size(), '\0');
  char* o = out.data();
  const auto emit = [&](char32_t cp) { o = PutGbk(o, cp, table); };
  const auto ascii = [&](const char* run, size_t length) {
    std::memcpy(o, run, length);
    o += length;
  };
  if (!ForEachUtf8(utf8, strict, emit, ascii)) return std::nullopt;
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp == kInvalid || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) { return *Utf8BytesToGbk(utf8, false); }

std::string GbkToUtf8(std::string_view gbk) {
  std::string out;
  out.reserve(gbk.size() * 3 / 2);
  for (char32_t cp : GbkToUtf32(gbk)) AppendUtf8(out, cp);
  return out;
}

std::u16string GbkToUtf16(std::string_view gbk) {
  std::u16string out;
  out.reserve(gbk.size());
  for (char32_t cp : GbkToUtf32(gbk)) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToGbk(std::u16string_view utf16) {
  std::u32string cps;
  cps.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char16_t u = utf16[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      cps.push_back(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(utf16[i + 1]) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      cps.push_back(kInvalid);  // a lone surrogate
    } else {
      cps.push_back(u);
    }
  }
  return Utf32ToGbk(cps);
}

std::string DecodeUtf8Page(std::string_view bytes) { return Utf8BytesToGbk(bytes, true).value_or(std::string()); }

std::string EditAsUtf16(std::string_view gbk, const std::function<void(std::u16string&)>& edit) {
  std::u16string wide = GbkToUtf16(gbk);
  edit(wide);
  return Utf16ToGbk(wide);
}

void ForEachGbkCharacter(std::string_view gbk,
                         const std::function<void(size_t at, size_t length, char32_t cp)>& visit) {
  const DecodeTables& t = Decoding();
  const auto* p = reinterpret_cast<const unsigned char*>(gbk.data());
  const size_t n = gbk.size();
  for (size_t i = 0; i < n;) {
    size_t length = 1;
    const char32_t cp = DecodeAt(t, p, i, n, length);
    visit(i, length, cp);
    i += length;
  }
}

}  // namespace qb
