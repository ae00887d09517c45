#include "base/positions.h"

#include "base/gbk.h"
#include "base/paths.h"

namespace qb {
namespace {

constexpr char16_t kOpen = u'『';
constexpr char16_t kClose = u'』';

const std::string& OpenBracket() {
  static const std::string b = Gbk("『");
  return b;
}
const std::string& CloseBracket() {
  static const std::string b = Gbk("』");
  return b;
}

// Where `part` occurs in `text` as characters: the bytes of a bracket or a
// name may also stand across two characters of another text (the trail byte
// of one and the lead byte of the next). A part with bytes that are no
// character is found as bytes.
size_t FindCharacters(std::string_view text, std::string_view part) {
  if (part.empty() || !SearchableAsGbkBytes(part)) return text.find(part);
  return FindGbkCharacters(text, part);
}

bool Contains(std::string_view text, std::string_view part) {
  return FindCharacters(text, part) != std::string_view::npos;
}

// The number LinkedEntry holds, when it holds one that is not negative.
std::optional<int> LinkedIndex(const Mark& mark) {
  const std::optional<int> k = ParseDecimal(mark.LinkedEntry);
  if (!k || *k < 0) return std::nullopt;
  return k;
}

bool InList(const Lines& list, int i) { return i >= 0 && static_cast<size_t>(i) < list.size(); }

}  // namespace

const std::string& LastReadName() {
  static const std::string name = Gbk("上次阅读。。");
  return name;
}

const std::string& SavedFileName() {
  static const std::string name = Gbk("保存的定位文件。。");
  return name;
}

std::string MakeEntry(std::string_view name, std::string_view site, std::string_view address,
                      std::string_view chapter) {
  const std::string& o = OpenBracket();
  const std::string& c = CloseBracket();
  std::string e;
  for (std::string_view field : {name, site, address, chapter}) {
    e += o;
    e += field;
    e += c;
  }
  return e;
}

void ParseEntry(std::string_view entry, Reading& reading, Mark& mark) {
  std::u16string s = GbkToUtf16(entry);
  const size_t npos = std::u16string::npos;
  const size_t a = s.find(kOpen);
  if (a != npos && a >= 1) mark.LinkedEntry = Utf16ToGbk(s.substr(0, a));
  // Each field runs from the 『 after the previous field's 』 to its own 』;
  // the 』 is taken out once read, so the next search starts past it.
  const size_t nameStart = a == npos ? 0 : a + 1;
  size_t b = s.find(kClose);
  std::u16string fields[4];
  if (b == npos || b < nameStart) {
    fields[0] = b == npos ? s.substr(nameStart) : std::u16string();
  } else {
    fields[0] = s.substr(nameStart, b - nameStart);
    for (int f = 1; f < 4 && b != npos; ++f) {
      s.erase(b, 1);
      const size_t next = s.find(kClose, b);
      const size_t from = std::min(s.size(), b + 1);
      fields[f] = s.substr(from, next == npos ? npos : (next >= from ? next - from : 0));
      b = next;
    }
  }
  reading.BookName = Utf16ToGbk(fields[0]);
  reading.SiteName = Utf16ToGbk(fields[1]);
  reading.BookAddress = Utf16ToGbk(fields[2]);
  reading.ChapterIndex = Utf16ToGbk(fields[3]);
}

std::string EntryName(std::string_view entry, Mark& mark) {
  const size_t p = FindCharacters(entry, OpenBracket());
  if (p != std::string_view::npos && p >= 1) mark.LinkedEntry = std::string(entry.substr(0, p));
  const size_t start = p == std::string_view::npos ? 0 : p + OpenBracket().size();
  const size_t end = FindCharacters(entry, CloseBracket());
  if (end == std::string_view::npos) return std::string(entry.substr(start));
  return end <= start ? std::string() : std::string(entry.substr(start, end - start));
}

void RewriteEntries(Lines& list, int mode, Reading& reading, Mark& mark, int selectedChapter) {
  if (reading.BookName == SavedFileName()) {
    mark.LinkedEntry = "-1";
    reading.ChapterIndex = std::to_string(selectedChapter);
    reading.BookAddress.clear();
  }
  const std::string e = MakeEntry(reading.BookName, reading.SiteName, reading.BookAddress, reading.ChapterIndex);
  if (mode == 0) {
    if (InList(list, mark.CurrentEntry)) list[static_cast<size_t>(mark.CurrentEntry)] = e;
  } else {
    list.push_back(e);
  }
  // The linked book entry keeps its own name (the last-read entry may name it by its prefix).
  const std::optional<int> k = LinkedIndex(mark);
  if (!k || !InList(list, *k)) return;
  const std::string name = EntryName(list[static_cast<size_t>(*k)], mark);
  const std::optional<int> at = ParseDecimal(mark.LinkedEntry);
  if (!at || !InList(list, *at)) return;
  list[static_cast<size_t>(*at)] = MakeEntry(name, reading.SiteName, reading.BookAddress, reading.ChapterIndex);
}

int ChapterOf(const Reading& reading) { return ParseDecimal(reading.ChapterIndex).value_or(0); }

PositionUpdate UpdateAutoPosition(Lines& list, Reading& reading, Mark& mark, int selectedChapter) {
  PositionUpdate update;
  if (mark.CurrentEntry >= 0) {
    RewriteEntries(list, 0, reading, mark, selectedChapter);
    return update;
  }
  const std::string& o = OpenBracket();
  const std::string& c = CloseBracket();
  const bool lastRead = reading.BookName == LastReadName();
  const std::string key = o + reading.BookName + c;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string& entry = list[i];
    // Two books of one name on different sites: the site has to occur as well.
    const bool match = lastRead ? Contains(entry, key) : Contains(entry, key) && Contains(entry, reading.SiteName);
    if (!match) continue;
    const int index = static_cast<int>(i);
    update.selectEntry = index;
    mark.CurrentEntry = index;
    mark.LinkedEntry = std::to_string(index);
    if (reading.BookName == SavedFileName()) {
      RewriteEntries(list, 1, reading, mark, selectedChapter);
    } else {
      ParseEntry(entry, reading, mark);
      update.chapter = ChapterOf(reading);
    }
    return update;
  }
  reading.ChapterIndex = "0";
  list.push_back(MakeEntry(reading.BookName, reading.SiteName, reading.BookAddress, "0"));
  mark.CurrentEntry = static_cast<int>(list.size()) - 1;
  mark.LinkedEntry = std::to_string(mark.CurrentEntry);
  return update;
}

std::string PositionsFile(std::string_view setDir) { return std::string(setDir) + "AutoMark"; }

Lines LoadPositions(std::string_view setDir) {
  const std::string path = PositionsFile(setDir);
  if (!IsFile(path)) return {};
  return LoadLines(path).value_or(Lines{});
}

std::string SaveLastRead(std::string_view setDir, Lines& list, Reading& reading, Mark& mark) {
  int found = -1;
  for (size_t i = 0; i < list.size(); ++i) {
    if (Contains(list[i], LastReadName())) {
      found = static_cast<int>(i);
      break;
    }
  }
  if (!LinkedIndex(mark)) mark.LinkedEntry = "-1";
  reading.BookName = LastReadName();
  const std::string e =
      mark.LinkedEntry + MakeEntry(LastReadName(), reading.SiteName, reading.BookAddress, reading.ChapterIndex);
  if (found < 0)
    list.push_back(e);
  else
    list[static_cast<size_t>(found)] = e;
  mark = Mark{};
  const std::string path = PositionsFile(setDir);
  return SaveLines(path, list) ? std::string() : path;
}

bool DeletesCurrentReading(const Mark& mark, int index) {
  const std::optional<int> linked = ParseDecimal(mark.LinkedEntry);
  return index == mark.CurrentEntry || (linked && *linked == index);
}

void DeleteEntry(Lines& list, Mark& mark, int index, bool current) {
  if (!InList(list, index)) return;
  if (current) mark = Mark{};
  if (index < mark.CurrentEntry) --mark.CurrentEntry;
  if (const std::optional<int> linked = ParseDecimal(mark.LinkedEntry); linked && index < *linked)
    mark.LinkedEntry = std::to_string(*linked - 1);
  list.erase(list.begin() + index);
}

std::string SavePositionFile(std::string_view path, const ReaderBook& book) {
  const std::string titles(path);
  if (!SaveLines(titles, book.chapters.names)) return titles;
  if (!SaveLines(titles + ".list", book.chapters.addresses)) return titles + ".list";
  if (!SaveLines(titles + ".set", Lines{std::to_string(book.selectedIndex), book.siteName})) return titles + ".set";
  return {};
}

std::optional<ReaderBook> LoadPositionFiles(std::string_view titles, std::string_view addresses, std::string_view set,
                                            std::string* error) {
  const auto fail = [error](std::string text) -> std::optional<ReaderBook> {
    if (error) *error = std::move(text);
    return std::nullopt;
  };
  std::optional<Lines> names = LoadLines(titles);
  if (!names) return fail(Gbk("无法读取文件：") + std::string(titles));
  std::optional<Lines> urls = LoadLines(addresses);
  if (!urls) return fail(Gbk("无法读取文件：") + std::string(addresses));
  std::optional<Lines> state = LoadLines(set);
  if (!state) return fail(Gbk("无法读取文件：") + std::string(set));
  const std::optional<int> index = state->empty() ? std::nullopt : ParseDecimal((*state)[0]);
  if (!index)
    return fail(Gbk("不是有效的整数值：") + (state->empty() ? std::string() : (*state)[0]) + " (" + std::string(set) +
                ")");
  ReaderBook book;
  book.chapters = {std::move(*names), std::move(*urls)};
  book.selectedIndex = *index;
  book.siteName = state->size() > 1 ? (*state)[1] : std::string();
  return book;
}

std::optional<ReaderBook> LoadPositionFile(std::string_view path, std::string* error) {
  const std::string titles(path);
  return LoadPositionFiles(titles, titles + ".list", titles + ".set", error);
}

}  // namespace qb
