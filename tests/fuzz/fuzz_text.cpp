// Random bytes into the scanning primitives, the UTF-8 page decoding and the
// GBK conversions. Nothing may crash, and the invariants below must hold.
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
