#include "base/gbk.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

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
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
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

Iconv& Encoder() {
  thread_local Iconv cd("CP936", "UTF-32LE");
  return cd;
}

Iconv& Decoder() {
  thread_local Iconv cd("UTF-32LE", "CP936");
  return cd;
}

// Code points → GBK; a code point without a GBK form (or kInvalid) becomes "?".
std::string Utf32ToGbk(const std::u32string& text) {
  std::string out;
  out.resize(text.size() * 2 + 16);
  iconv_t cd = Encoder().Reset();
  char* in = reinterpret_cast<char*>(const_cast<char32_t*>(text.data()));
  size_t inLeft = text.size() * sizeof(char32_t);
  char* o = out.data();
  size_t oLeft = out.size();
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &o, &oLeft) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {  // GB18030-only four-byte forms are not in CP936, but stay safe
      size_t used = o - out.data();
      out.resize(out.size() * 2);
      o = out.data() + used;
      oLeft = out.size() - used;
      continue;
    }
    // EILSEQ or EINVAL: this code point has no GBK form.
    if (oLeft == 0) {
      size_t used = o - out.data();
      out.resize(out.size() * 2);
      o = out.data() + used;
      oLeft = out.size() - used;
    }
    *o++ = '?';
    --oLeft;
    in += sizeof(char32_t);
    inLeft -= sizeof(char32_t);
    cd = Encoder().Reset();
  }
  out.resize(o - out.data());
  return out;
}

// GBK → code points; an invalid or truncated byte becomes U+FFFD and decoding
// goes on with the next byte, so an ASCII byte after a bad lead byte survives.
std::u32string GbkToUtf32(std::string_view gbk) {
  std::u32string out;
  out.resize(gbk.size() + 1);
  iconv_t cd = Decoder().Reset();
  char* in = const_cast<char*>(gbk.data());
  size_t inLeft = gbk.size();
  char* o = reinterpret_cast<char*>(out.data());
  size_t oLeft = out.size() * sizeof(char32_t);
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &o, &oLeft) != static_cast<size_t>(-1)) break;
    const int err = errno;
    if (err == E2BIG || oLeft < sizeof(char32_t)) {
      size_t used = o - reinterpret_cast<char*>(out.data());
      out.resize(out.size() * 2);
      o = reinterpret_cast<char*>(out.data()) + used;
      oLeft = out.size() * sizeof(char32_t) - used;
      if (err == E2BIG) continue;
    }
    char32_t r = kReplacement;
    std::memcpy(o, &r, sizeof r);
    o += sizeof r;
    oLeft -= sizeof r;
    ++in;
    --inLeft;
    cd = Decoder().Reset();
  }
  out.resize((o - reinterpret_cast<char*>(out.data())) / sizeof(char32_t));
  return out;
}

// UTF-8 → code points. Strict: nullopt on any malformed sequence. Lenient: a
// malformed byte becomes kInvalid and decoding resumes at the next byte.
std::optional<std::u32string> DecodeUtf8(std::string_view s, bool strict) {
  std::u32string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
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
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      if (strict) return std::nullopt;
      out.push_back(kInvalid);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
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

std::string Utf8ToGbk(std::string_view utf8) { return Utf32ToGbk(*DecodeUtf8(utf8, false)); }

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

std::string DecodeUtf8Page(std::string_view bytes) {
  auto cps = DecodeUtf8(bytes, true);
  if (!cps) return {};
  return Utf32ToGbk(*cps);
}

std::string EditAsUtf16(std::string_view gbk, const std::function<void(std::u16string&)>& edit) {
  std::u16string wide = GbkToUtf16(gbk);
  edit(wide);
  return Utf16ToGbk(wide);
}

}  // namespace qb
