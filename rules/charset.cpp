#include "rules/charset.h"

#include <iconv.h>
#include <uchardet/uchardet.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/gbk.h"

namespace qb::rules {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The length of the valid UTF-8 sequence at p[0..n), 0 when it is malformed
// (overlong, a surrogate, above U+10FFFF, truncated); its code point in cp.
size_t Utf8SequenceAt(const unsigned char* p, size_t n, char32_t& cp) {
  const unsigned char b = p[0];
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  size_t len = 0;
  char32_t min = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// One iconv conversion, owned; invalid input bytes become U+FFFD (or "?" when
// the target is not UTF-8) and the conversion goes on after them.
class Converter final {
 public:
  Converter(const char* to, const char* from)
      : cd_(::iconv_open(to, from)), toUtf8_(std::string_view(to) == "UTF-8"), fromUtf8_(std::string_view(from) == "UTF-8") {}
  ~Converter() {
    if (ok()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  std::string Convert(std::string_view in) {
    std::string out;
    if (!ok()) return out;
    ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    out.resize(in.size() * 2 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    size_t used = 0;
    while (srcLeft > 0) {
      char* dst = out.data() + used;
      size_t dstLeft = out.size() - used;
      const size_t r = ::iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      used = out.size() - dstLeft;
      if (r != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      // EILSEQ or EINVAL: one byte that is no character (or a sequence cut
      // short at the end); mark it and go on with the next byte.
      const std::string_view mark = toUtf8_ ? std::string_view("\xEF\xBF\xBD") : std::string_view("?");
      if (out.size() - used < mark.size()) out.resize(out.size() * 2);
      std::copy(mark.begin(), mark.end(), out.begin() + static_cast<std::ptrdiff_t>(used));
      used += mark.size();
      // A character of UTF-8 input that the target lacks is skipped whole.
      size_t skip = 1;
      while (fromUtf8_ && skip < srcLeft && (static_cast<unsigned char>(src[skip]) & 0xC0) == 0x80) ++skip;
      src += skip;
      srcLeft -= skip;
      ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
    return out;
  }

 private:
  iconv_t cd_;
  bool toUtf8_;
  bool fromUtf8_;
};

// The GBK form of every BMP character, worked out once from the program's own
// code page 936 tables so that rule sites give the same bytes as the built-in
// sites: 0 when GBK has none, below 0x100 for one byte, else lead * 256 + trail.
const std::array<uint16_t, 0x10000>& GbkForms() {
  static const std::array<uint16_t, 0x10000> table = [] {
    std::array<uint16_t, 0x10000> t{};
    for (char32_t c = 0; c < 0x80; ++c) t[c] = static_cast<uint16_t>(c);
    std::u16string all;
    for (char32_t c = 0x80; c < 0x10000; ++c)
      if (c < 0xD800 || c > 0xDFFF) all += static_cast<char16_t>(c);
    const std::string gbk = qb::Utf16ToGbk(all);
    size_t at = 0;
    for (char16_t c : all) {
      if (at >= gbk.size()) break;
      const unsigned char b = static_cast<unsigned char>(gbk[at]);
      if (b >= 0x81 && b <= 0xFE && at + 1 < gbk.size()) {
        t[c] = static_cast<uint16_t>(b << 8 | static_cast<unsigned char>(gbk[at + 1]));
        at += 2;
      } else {
        // "?" stands for a character without a form, one byte otherwise.
        t[c] = b == '?' ? 0 : b;
        at += 1;
      }
    }
    return t;
  }();
  return table;
}

}  // namespace

std::optional<Charset> CharsetFromRuleName(std::string_view name) {
  if (name == "auto") return Charset::Auto;
  if (name == "utf-8") return Charset::Utf8;
  if (name == "gbk") return Charset::Gbk;
  if (name == "gb18030") return Charset::Gb18030;
  if (name == "big5") return Charset::Big5;
  return std::nullopt;
}

const char* CharsetRuleName(Charset charset) {
  switch (charset) {
    case Charset::Auto: return "auto";
    case Charset::Utf8: return "utf-8";
    case Charset::Gbk: return "gbk";
    case Charset::Gb18030: return "gb18030";
    case Charset::Big5: return "big5";
  }
  return "auto";
}

std::optional<Charset> CharsetFromLabel(std::string_view label) {
  std::string l = Lower(Trim(label));
  if (l.size() >= 2 && (l.front() == '"' || l.front() == '\'')) l = l.substr(1, l.size() - 2);
  if (l == "utf-8" || l == "utf8" || l == "unicode-1-1-utf-8") return Charset::Utf8;
  if (l == "gbk" || l == "gb2312" || l == "x-gbk" || l == "cp936" || l == "windows-936" || l == "gb_2312-80" ||
      l == "csgb2312" || l == "chinese" || l == "iso-ir-58" || l == "euc-cn")
    return Charset::Gbk;
  if (l == "gb18030") return Charset::Gb18030;
  if (l == "big5" || l == "big5-hkscs" || l == "cn-big5" || l == "csbig5" || l == "x-x-big5" || l == "cp950")
    return Charset::Big5;
  return std::nullopt;
}

std::optional<Charset> CharsetFromContentType(std::string_view contentType) {
  const std::string l = Lower(contentType);
  const size_t at = l.find("charset=");
  if (at == std::string::npos) return std::nullopt;
  std::string_view v = std::string_view(l).substr(at + 8);
  v = Trim(v);
  if (!v.empty() && (v.front() == '"' || v.front() == '\'')) {
    const char q = v.front();
    v.remove_prefix(1);
    v = v.substr(0, v.find(q));
  } else {
    v = v.substr(0, std::min(v.find(';'), v.find(' ')));
  }
  return CharsetFromLabel(v);
}

std::optional<Charset> CharsetFromMeta(std::string_view page) {
  const std::string head = Lower(page.substr(0, 4096));
  for (size_t at = head.find("<meta"); at != std::string::npos; at = head.find("<meta", at + 5)) {
    const size_t end = head.find('>', at);
    const std::string_view tag = std::string_view(head).substr(at, end == std::string::npos ? std::string::npos : end - at);
    const size_t c = tag.find("charset");
    if (c == std::string::npos) continue;
    std::string_view v = tag.substr(c + 7);
    v = Trim(v);
    if (v.empty() || v.front() != '=') continue;
    v.remove_prefix(1);
    v = Trim(v);
    if (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
    const size_t stop = v.find_first_of("\"' ;/>");
    if (auto cs = CharsetFromLabel(v.substr(0, stop))) return cs;
  }
  return std::nullopt;
}

std::optional<Charset> CharsetFromContent(std::string_view page) {
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> det(uchardet_new(), uchardet_delete);
  if (!det) return std::nullopt;
  const std::string_view sample = page.substr(0, 64 * 1024);
  if (uchardet_handle_data(det.get(), sample.data(), sample.size()) != 0) return std::nullopt;
  uchardet_data_end(det.get());
  const std::string name = Lower(uchardet_get_charset(det.get()));
  if (name == "ascii") return Charset::Utf8;
  if (name == "gb2312" || name == "gbk") return Charset::Gbk;
  return CharsetFromLabel(name);
}

Charset PageCharset(Charset ruleCharset, Charset fallback, std::string_view contentType, std::string_view page) {
  // A JSON answer is UTF-8 unless its header says otherwise (RFC 8259),
  // also on a site whose pages are GBK.
  if (Lower(contentType).find("json") != std::string::npos) return CharsetFromContentType(contentType).value_or(Charset::Utf8);
  if (ruleCharset != Charset::Auto) return ruleCharset;
  if (auto cs = CharsetFromContentType(contentType)) return *cs;
  if (auto cs = CharsetFromMeta(page)) return *cs;
  if (auto cs = CharsetFromContent(page)) return *cs;
  return fallback == Charset::Auto ? Charset::Utf8 : fallback;
}

bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Markup is mostly ASCII: eight bytes at a time while no byte has its high bit.
    while (i + 8 <= n) {
      uint64_t x;
      std::memcpy(&x, p + i, 8);
      if (x & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    // The common case of Chinese text: a three-byte sequence whose lead byte
    // allows every continuation (E1-EC, EE, EF: no overlong form, no surrogate).
    if (((b >= 0xE1 && b <= 0xEC) || b >= 0xEE) && b <= 0xEF && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 &&
        (p[i + 2] & 0xC0) == 0x80) {
      i += 3;
      continue;
    }
    char32_t cp = 0;
    const size_t len = Utf8SequenceAt(p + i, n - i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string RepairUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    char32_t cp = 0;
    const size_t len = Utf8SequenceAt(p + i, n - i, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string DecodeToUtf8(std::string_view bytes, Charset charset) {
  switch (charset) {
    case Charset::Gbk: return qb::GbkToUtf8(bytes);
    case Charset::Gb18030: return Gb18030ToUtf8(bytes);
    case Charset::Big5: {
      Converter c("UTF-8", "CP950");
      return c.ok() ? RepairUtf8(c.Convert(bytes)) : RepairUtf8(bytes);
    }
    case Charset::Auto:
    case Charset::Utf8: break;
  }
  // A byte order mark says nothing the text needs.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return RepairUtf8(bytes);
}

std::string Utf8ToGb18030(std::string_view utf8) {
  std::string out;
  AppendGb18030(out, utf8);
  return out;
}

void AppendGb18030(std::string& out, std::string_view utf8) {
  const auto& forms = GbkForms();
  // GB18030 never takes more bytes than UTF-8 does for a character with a
  // GBK form; the rest (four bytes each) make room as they come.
  const size_t start = out.size();
  out.resize(start + utf8.size());
  char* o = out.data() + start;
  std::unique_ptr<Converter> four;  // opened for the first character GBK lacks
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  const uint16_t* table = forms.data();
  while (i < n) {
    // The common run: Chinese characters (three bytes, a two-byte GBK form)
    // and ASCII, without a call or a check more than needed.
    while (i + 2 < n) {
      const unsigned char b = p[i];
      if (b < 0x80) {
        *o++ = static_cast<char>(b);
        ++i;
        continue;
      }
      if (b < 0xE1 || b > 0xEF || b == 0xED || (p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80) break;
      const uint16_t f = table[(b & 0x0F) << 12 | (p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F)];
      if (f < 0x100) break;
      o[0] = static_cast<char>(f >> 8);
      o[1] = static_cast<char>(f & 0xFF);
      o += 2;
      i += 3;
    }
    if (i >= n) break;
    const unsigned char b = p[i];
    if (b < 0x80) {
      *o++ = static_cast<char>(b);
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t len = 3;
    if (b >= 0xE1 && b <= 0xEF && b != 0xED && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
      cp = (b & 0x0F) << 12 | (p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F);
    } else {
      len = Utf8SequenceAt(p + i, n - i, cp);
    }
    if (len == 0) {
      *o++ = '?';
      ++i;
      continue;
    }
    const uint16_t f = cp < 0x10000 ? forms[cp] : 0;
    if (f >= 0x100) {
      *o++ = static_cast<char>(f >> 8);
      *o++ = static_cast<char>(f & 0xFF);
    } else if (f != 0) {
      *o++ = static_cast<char>(f);
    } else {
      if (!four) four = std::make_unique<Converter>("GB18030", "UTF-8");
      std::string g = four->ok() ? four->Convert(utf8.substr(i, len)) : "?";
      if (g.empty()) g = "?";
      // Four bytes for a character of two or three in UTF-8: make room.
      const size_t used = static_cast<size_t>(o - out.data());
      if (out.size() - used < g.size() + (n - i)) out.resize(used + g.size() + (n - i) + 16);
      o = out.data() + used;
      for (const char c : g) *o++ = c;
    }
    i += len;
  }
  out.resize(static_cast<size_t>(o - out.data()));
}

std::string Gb18030ToUtf8(std::string_view gb) {
  std::string out;
  out.reserve(gb.size() * 3 / 2);
  std::unique_ptr<Converter> four;
  const auto* p = reinterpret_cast<const unsigned char*>(gb.data());
  const size_t n = gb.size();
  size_t runStart = 0;
  size_t i = 0;
  const auto digit = [](unsigned char b) { return b >= 0x30 && b <= 0x39; };
  const auto lead = [](unsigned char b) { return b >= 0x81 && b <= 0xFE; };
  while (i < n) {
    if (lead(p[i]) && i + 3 < n && digit(p[i + 1]) && lead(p[i + 2]) && digit(p[i + 3])) {
      out += qb::GbkToUtf8(gb.substr(runStart, i - runStart));
      if (!four) four = std::make_unique<Converter>("UTF-8", "GB18030");
      out += four->ok() ? four->Convert(gb.substr(i, 4)) : "\xEF\xBF\xBD";
      i += 4;
      runStart = i;
    } else if (lead(p[i]) && i + 1 < n) {
      i += 2;
    } else {
      ++i;
    }
  }
  out += qb::GbkToUtf8(gb.substr(runStart));
  return out;
}

std::string EncodeFromUtf8(std::string_view utf8, Charset charset) {
  switch (charset) {
    case Charset::Gbk:
    case Charset::Gb18030: return Utf8ToGb18030(utf8);
    case Charset::Big5: {
      Converter c("CP950", "UTF-8");
      return c.Convert(utf8);
    }
    case Charset::Auto:
    case Charset::Utf8: break;
  }
  return std::string(utf8);
}

}  // namespace qb::rules
