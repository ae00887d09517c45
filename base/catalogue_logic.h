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

// A list's lines folded to Simplified script character by character
// (FoldScriptGbkChars: byte length and character boundaries kept), so that a
// keyword folded alike finds a line in either script with a byte search. It
// is made at the first search and kept beside the list: the owner drops it
// whenever the list changes (a copy whose count no longer matches the list is
// made again anyway). Only lines that fold to something else are stored.
class FoldedLines {
 public:
  // Makes the copy of `lines` now unless it is there.
  void Prepare(const std::vector<std::string>& lines);
  void Drop();
  bool Made() const { return made_; }
  // Line i of `lines` as folded (Prepare first).
  std::string_view Line(const std::vector<std::string>& lines, size_t i) const {
    return changed_[i].empty() ? std::string_view(lines[i]) : std::string_view(changed_[i]);
  }

 private:
  bool made_ = false;
  std::vector<std::string> changed_;  // per line: its folded form, empty when it folds to itself
};

// LocateLine and FilterLines in either script: the keyword and the lines are
// folded to Simplified script, so 简体 finds 繁體 (臺灣, 香港 forms too) and the
// other way round. `folded` is the list's folded copy, made here when missing.
int LocateLineInAnyScript(const std::vector<std::string>& lines, FoldedLines& folded, std::string_view text);
std::vector<int> FilterLinesInAnyScript(const std::vector<std::string>& lines, FoldedLines& folded,
                                        std::string_view text);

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
