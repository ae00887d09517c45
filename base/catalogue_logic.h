// The catalogue window's rules that need no window: filter and locate,
// book-shop and forum addresses, the skin choice line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qb {

struct Settings;

// The first line that contains `text`, compared as characters (UTF-16),
// case-sensitive; -1 when none does. An empty text occurs nowhere.
int LocateLine(const std::vector<std::string>& lines, std::string_view text);

// The indexes of the lines that contain every word of `text`, the words being
// split at every single space (so an empty word, which no line contains, comes
// from adjacent spaces or a space at either end).
std::vector<int> FilterLines(const std::vector<std::string>& lines, std::string_view text);

// Every byte as "%XX" (upper-case hexadecimal).
std::string PercentEncodeBytes(std::string_view bytes);

// The book-shop search of the "实体书" menu: tag 2 searches 当当, 0 卓越 by
// title, any other 卓越 by author. The keyword's GBK bytes are percent-encoded.
std::string ShopSearchAddress(const Settings& settings, int tag, std::string_view gbkKeyword);

// The forum pages: the forum's front page and its recommendations.
std::string ForumFrontAddress(const Settings& settings);
std::string ForumRecommendationsAddress(const Settings& settings);

// The file-name part of a path (after the last "/" or "\\").
std::string FileNamePart(std::string_view path);

// The skin file a line of the skin choice file names: a bare name stands for
// AppDir + "skn\\" + name; an absolute path (starting with "/", or holding a
// drive letter's ":") is used unchanged.
std::string SkinFileFromChoice(std::string_view appDir, std::string_view line);

// The line "设为默认皮肤" writes for `skinFile`: its bare name when the file lies
// in AppDir + "skn\\", else the full path.
std::string SkinChoiceLine(std::string_view appDir, std::string_view skinFile);

}  // namespace qb
