// Random bytes into the scanning primitives, the UTF-8 page decodings (strict,
// and marking what is malformed) and the GBK conversions. Nothing may crash,
// and the invariants below must hold.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/gbk.h"
#include "base/paths.h"
#include "harvest/scan.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// UTF-8 → UTF-16 the slow way, by the table of well-formed byte sequences:
// each maximal subpart of an ill-formed one (the longest start of a
// well-formed sequence, or one byte) becomes one U+FFFD.
std::u16string MarkedReference(std::string_view bytes) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    const unsigned c = p[i];
    size_t len = 0;
    unsigned low = 0x80, high = 0xBF;
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, low = 0xA0;
    else if (c == 0xED) len = 3, high = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, low = 0x90;
    else if (c == 0xF4) len = 4, high = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    if (len == 0) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    size_t k = 1;
    while (k < len && i + k < n && p[i + k] >= (k == 1 ? low : 0x80) && p[i + k] <= (k == 1 ? high : 0xBF)) ++k;
    if (k < len) {
      out += u'\uFFFD';
      i += k;
      continue;
    }
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t j = 1; j < len; ++j) cp = (cp << 6) | (p[i + j] & 0x3F);
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    i += len;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  // The first two bytes give the lengths of two markers taken from the front.
  const size_t a = size > 0 ? data[0] % 8 : 0;
  const size_t b = size > 1 ? data[1] % 8 : 0;
  std::string_view rest = all.substr(std::min<size_t>(2, size));
  const std::string_view open = rest.substr(0, std::min(a, rest.size()));
  rest.remove_prefix(open.size());
  const std::string_view close = rest.substr(0, std::min(b, rest.size()));
  rest.remove_prefix(close.size());
  const std::string_view page = rest;
  const int len = static_cast<int>(page.size());

  for (int start : {-3, 0, 1, len / 2, len - 1, len, len + 5}) {
    const int at = qb::FindFrom(open, page, start);
    Check(at == -1 || (at >= std::max(start, 0) && at + static_cast<int>(open.size()) <= len &&
                       page.substr(at, open.size()) == open));
  }

  int cursor = size > 2 ? data[2] % (len + 2) - 1 : 0;
  int contentStart = 0;
  std::string cut;
  qb::CutBetween(page, open, close, cursor, contentStart, cut);
  Check(cut.size() <= page.size());
  Check(cursor == -1 || (cursor >= 0 && cursor < len));

  // A scanning loop over the page always ends.
  qb::Scanner scan(page, 0);
  int entries = 0;
  while (scan.NextEntry(open)) {
    std::string field;
    if (!scan.Cut(open, close, field)) break;
    Check(++entries <= len);
  }

  std::string tags(page);
  qb::StripTags(tags);
  Check(tags.size() <= page.size());
  std::string nbsp(page);
  qb::StripNbsp(nbsp);
  Check(nbsp.size() <= page.size());

  const std::string decoded = qb::DecodeUtf8Page(all);
  const std::string gbk = qb::Utf8ToGbk(all);
  if (!decoded.empty()) Check(decoded == gbk);  // a valid page decodes as the lenient way does
  // The chapter pages' decoding keeps what is valid: the same as the strict
  // one on a valid page, and a slow decoder's with one U+FFFD ("?" in GBK) for
  // each maximal malformed subpart on any page.
  const std::string marked = qb::DecodeUtf8PageMarked(all);
  if (!decoded.empty() || all.empty()) Check(marked == decoded);
  Check(marked == qb::Utf16ToGbk(MarkedReference(all)));
  Check(marked.size() <= all.size());
  const std::string utf8 = qb::GbkToUtf8(all);
  Check(qb::DecodeUtf8Page(utf8).size() <= utf8.size());
  // Text that came from GBK goes back to the same GBK wherever it was valid.
  Check(qb::Utf8ToGbk(qb::GbkToUtf8(gbk)) == gbk);
  const std::u16string wide = qb::GbkToUtf16(all);
  Check(qb::Utf16ToGbk(wide).size() <= all.size() * 2 + 2);

  // A name from a site, cleaned, is one path component as the file system sees it.
  const std::string component = qb::SafeComponent(all);
  Check(component.size() == all.size() || (all.empty() && component.empty()) || component == "_");
  const std::string real = qb::RealPath(component).string();
  Check(real.find('/') == std::string::npos && real.find('\\') == std::string::npos);
  Check(real != "." && real != ".." && real.find('\0') == std::string::npos);
  return 0;
}
