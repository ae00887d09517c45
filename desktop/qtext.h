// GBK texts at the edge of the Qt widgets.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace qb {

// GBK → QString (an invalid byte shows as U+FFFD).
QString ToQ(std::string_view gbk);
// QString → GBK; a character without a GBK form takes its four-byte GB18030
// form (as a rule site's name keeps it), a lone surrogate becomes "?".
std::string FromQ(const QString& text);

}  // namespace qb
