// The catalogue's filter and locate, which search the lines' GBK bytes at
// character boundaries, against the same comparison made in UTF-16 with
// std::u16string_view::find; and FindGbkCharacters against the character
// offsets of that find. The first byte gives the keyword's length; the rest
// of the input is split into lines (and the split held against a byte-by-byte one).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/catalogue_logic.h"
#include "base/gbk.h"
#include "base/textfile.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::vector<int> FilterInUtf16(const std::vector<std::string>& lines, std::string_view text) {
  std::vector<std::u16string> words;
  const std::u16string wide = qb::GbkToUtf16(text);
  size_t start = 0;
  for (size_t i = 0; i <= wide.size(); ++i) {
    if (i == wide.size() || wide[i] == u' ') {
      words.push_back(wide.substr(start, i - start));
      start = i + 1;
    }
  }
  std::vector<int> kept;
  for (const auto& w : words)
    if (w.empty()) return kept;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::u16string line = qb::GbkToUtf16(lines[i]);
    bool all = true;
    for (const auto& w : words) all = all && std::u16string_view(line).find(w) != std::u16string_view::npos;
    if (all) kept.push_back(static_cast<int>(i));
  }
  return kept;
}

qb::Lines SplitByteByByte(std::string_view bytes) {
  qb::Lines lines;
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r' && bytes[i] != '\n') continue;
    lines.emplace_back(bytes.substr(start, i - start));
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < bytes.size()) lines.emplace_back(bytes.substr(start));
  return lines;
}

int LocateInUtf16(const std::vector<std::string>& lines, std::string_view text) {
  if (text.empty()) return -1;
  const std::u16string t = qb::GbkToUtf16(text);
  for (size_t i = 0; i < lines.size(); ++i)
    if (std::u16string_view(qb::GbkToUtf16(lines[i])).find(t) != std::u16string_view::npos) return static_cast<int>(i);
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string keyword(rest.substr(0, std::min<size_t>(data[0] % 12, rest.size())));
  rest.remove_prefix(keyword.size());
  const qb::Lines lines = qb::SplitLines(rest);
  Check(lines == SplitByteByByte(rest));
  Check(qb::FilterLines(lines, keyword) == FilterInUtf16(lines, keyword));
  Check(qb::LocateLine(lines, keyword) == LocateInUtf16(lines, keyword));

  if (keyword.empty() || !qb::SearchableAsGbkBytes(keyword)) return 0;
  // The byte offset found is where the character that the UTF-16 find gives starts.
  const std::u16string needle = qb::GbkToUtf16(keyword);
  for (const std::string& line : lines) {
    std::vector<size_t> offsets;  // the byte offset of each character
    qb::ForEachGbkCharacter(line, [&](size_t at, size_t, char32_t) { offsets.push_back(at); });
    const size_t index = std::u16string_view(qb::GbkToUtf16(line)).find(needle);
    const size_t expected = index == std::u16string_view::npos ? std::string_view::npos : offsets[index];
    Check(qb::FindGbkCharacters(line, keyword) == expected);
  }
  return 0;
}
