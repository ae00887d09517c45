/*
 * Converts text between GBK byte strings and Qt's QString, passing through UTF-16 both ways with
 * lengths given explicitly, not by terminator.
 */
#include "desktop/qtext.h"

#include "base/gbk.h"

namespace qb {

QString ToQ(std::string_view gbk) {
  const std::u16string wide = GbkToUtf16(gbk);
  return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

std::string FromQ(const QString& text) {
  return Utf16ToGbk(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())));
}

}  // namespace qb
