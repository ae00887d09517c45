/*
 * Searches lists of GBK text lines and builds the small strings around them: shop and forum
 * addresses and the skin choice. The locate and filter functions differ only in the line accessor
 * they hand to two shared templates, one stopping at the first match, the other gathering matching
 * indexes. The any-script forms read through a folded copy the caller keeps, which has to be
 * prepared before a line is read from it.
 */
#include "base/catalogue_logic.h"

#include "base/gbk.h"
#include "base/paths.h"
#include "base/script.h"
#include "base/settings.h"

namespace qb {

namespace {

// The words of a filter text, split at every single space.
template <class Text>
std::vector<Text> SplitWords(const Text& text, typename Text::value_type space) {
  std::vector<Text> words;
  size_t start = 0;
  // Running on to i == size() closes the last word: "a  b" gives "a", "" and "b", and an empty
  // text gives one empty word.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == space) {
      words.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return words;
}

// Both compare as characters. A text whose characters are searchable as GBK
// bytes (almost any typed text) is searched in the lines' bytes directly, with
// no conversion of the lines; any other is compared in UTF-16. `line(i)` gives
// line i of `count`.
template <class LineAt>
int Locate(size_t count, const LineAt& line, std::string_view text) {
  if (text.empty()) return -1;
  if (SearchableAsGbkBytes(text)) {
    for (size_t i = 0; i < count; ++i) {
      if (FindGbkCharacters(line(i), text) != std::string_view::npos) return static_cast<int>(i);
    }
    return -1;
  }
  const std::u16string t = GbkToUtf16(text);
  for (size_t i = 0; i < count; ++i) {
    if (GbkToUtf16(line(i)).find(t) != std::u16string::npos) return static_cast<int>(i);
  }
  return -1;
}

// Gives ascending indexes. The choice between bytes and UTF-16 is made once, for the whole text,
// so one unsuitable character sends every word through the conversion. An empty text keeps no
// line.
template <class LineAt>
std::vector<int> Filter(size_t count, const LineAt& line, std::string_view text) {
  std::vector<int> kept;
  if (SearchableAsGbkBytes(text)) {
    // A space (0x20) is never part of a two-byte character, so the words split alike.
    const std::vector<std::string_view> words = SplitWords(text, ' ');
    for (const auto& w : words) {
      if (w.empty()) return kept;  // an empty word is contained in no line
    }
    for (size_t i = 0; i < count; ++i) {
      const std::string_view l = line(i);
      bool all = true;
      for (const auto& w : words) {
        if (FindGbkCharacters(l, w) == std::string_view::npos) {
          all = false;
          break;
        }
      }
      if (all) kept.push_back(static_cast<int>(i));
    }
    return kept;
  }
  const std::vector<std::u16string> words = SplitWords(GbkToUtf16(text), u' ');
  for (const auto& w : words) {
    // Without this, find would place an empty word in every line, the reverse of the byte branch's
    // answer.
    if (w.empty()) return kept;
  }
  for (size_t i = 0; i < count; ++i) {
    const std::u16string l = GbkToUtf16(line(i));
    bool all = true;
    for (const auto& w : words) {
      if (l.find(w) == std::u16string::npos) {
        all = false;
        break;
      }
    }
    if (all) kept.push_back(static_cast<int>(i));
  }
  return kept;
}

}  // namespace

int LocateLine(const std::vector<std::string>& lines, std::string_view text) {
  return Locate(lines.size(), [&](size_t i) { return std::string_view(lines[i]); }, text);
}

std::vector<int> FilterLines(const std::vector<std::string>& lines, std::string_view text) {
  return Filter(lines.size(), [&](size_t i) { return std::string_view(lines[i]); }, text);
}

void FoldedLines::Prepare(const std::vector<std::string>& lines) {
  if (made_ && changed_.size() == lines.size()) return;
  changed_.assign(lines.size(), std::string());
  for (size_t i = 0; i < lines.size(); ++i) FoldScriptGbkChars(lines[i], changed_[i]);
  made_ = true;
}

void FoldedLines::Drop() {
  made_ = false;
  // Swapping with a temporary frees the memory, which clear() would keep as capacity.
  std::vector<std::string>().swap(changed_);
}

int LocateLineInAnyScript(const std::vector<std::string>& lines, FoldedLines& folded, std::string_view text) {
  folded.Prepare(lines);
  // The index found in the folded lines is also the index in `lines`, as the copy has one entry
  // per line.
  return Locate(lines.size(), [&](size_t i) { return folded.Line(lines, i); }, FoldScriptGbkChars(text));
}

std::vector<int> FilterLinesInAnyScript(const std::vector<std::string>& lines, FoldedLines& folded,
                                        std::string_view text) {
  folded.Prepare(lines);
  return Filter(lines.size(), [&](size_t i) { return folded.Line(lines, i); }, FoldScriptGbkChars(text));
}

std::string PercentEncodeBytes(std::string_view bytes) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  // Unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up: 0xB5 gives "%B5".
  // Letters and digits are encoded too, "a" becoming "%61".
  for (unsigned char c : bytes) {
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string ShopSearchAddress(const Settings& s, int tag, std::string_view gbkKeyword) {
  const std::string keyword = PercentEncodeBytes(gbkKeyword);
  if (tag == 2)
    return s.shop2Gateway + "/league/leagueref.asp?from=" + s.shop2Code + "&backurl=" + s.shop2Search +
           "/search.aspx?key=" + keyword;
  return s.shop1Base + "/search/search.asp?searchType=1&source=" + s.shop1Source +
         "&searchKind=" + (tag != 0 ? "author" : "name") + "&bestSaleNum=3&pageletid=headsearch&searchWord=" + keyword;
}

std::string ForumFrontAddress(const Settings& s) { return s.forumAddress + "/"; }

std::string ForumRecommendationsAddress(const Settings& s) { return s.forumAddress + "/forum-3-1.html"; }

std::string FileNamePart(std::string_view path) {
  // A path without a separator is returned whole; one ending in a separator gives an empty name.
  const size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string SkinFileFromChoice(std::string_view appDir, std::string_view line) {
  // An empty line stays empty instead of naming the skn folder itself.
  if (line.empty() || line.front() == '/' || line.find(':') != std::string_view::npos) return std::string(line);
  return std::string(appDir) + "skn\\" + std::string(line);
}

std::string SkinChoiceLine(std::string_view appDir, std::string_view skinFile) {
  const std::string name = FileNamePart(skinFile);
  // Compared as real paths: AppDir mixes "\\" and "/" where a chosen file has only "/".
  if (!skinFile.empty() && RealPath(std::string(appDir) + "skn\\" + name) == RealPath(skinFile)) return name;
  return std::string(skinFile);
}

}  // namespace qb
