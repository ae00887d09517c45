#include "desktop/qtext.h"

#include <iconv.h>

#include <algorithm>
#include <optional>

#include "base/gbk.h"

namespace qb {
namespace {

// One character (one or two UTF-16 units) in GB18030's four-byte form;
// nullopt when the converter has none for it (a lone surrogate).
std::optional<std::string> FourByteForm(std::u16string_view one) {
  thread_local iconv_t converter = iconv_open("GB18030", "UTF-16LE");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  char in[4] = {};
  for (size_t k = 0; k < one.size() && k < 2; ++k) {
    in[2 * k] = static_cast<char>(one[k] & 0xFF);
    in[2 * k + 1] = static_cast<char>(one[k] >> 8);
  }
  char out[8] = {};
  char* inp = in;
  char* outp = out;
  size_t inLeft = one.size() * 2, outLeft = sizeof out;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1) || sizeof out - outLeft != 4)
    return std::nullopt;
  return std::string(out, 4);
}

}  // namespace

QString ToQ(std::string_view gbk) {
  const std::u16string wide = GbkToUtf16(gbk);
  return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

std::string FromQ(const QString& text) {
  const std::u16string_view wide(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
  std::string gbk = Utf16ToGbk(wide);
  // Every "?" came from the text itself: nothing lacked a GBK form.
  if (std::count(gbk.begin(), gbk.end(), '?') == std::count(wide.begin(), wide.end(), u'?')) return gbk;
  // Otherwise character by character: one without a GBK form in its
  // four-byte GB18030 form (which ToQ reads back), a lone surrogate as "?".
  gbk.clear();
  for (size_t i = 0; i < wide.size();) {
    const bool pair = wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
                      wide[i + 1] <= 0xDFFF;
    const std::u16string_view one = wide.substr(i, pair ? 2 : 1);
    i += one.size();
    std::string piece = Utf16ToGbk(one);
    if (piece == "?" && one != u"?") piece = FourByteForm(one).value_or("?");
    gbk += piece;
  }
  return gbk;
}

}  // namespace qb
