#include "base/positions.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/gbk.h"
#include "base/paths.h"
#include "base/sites.h"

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
  // LinkedEntry is text because it doubles as the prefix of an entry; "-1" there stands for no
  // link and gives nullopt here.
  const std::optional<int> k = ParseDecimal(mark.LinkedEntry);
  if (!k || *k < 0) return std::nullopt;
  return k;
}

bool InList(const Lines& list, int i) { return i >= 0 && static_cast<size_t>(i) < list.size(); }

// The last-read entry is the one named 上次阅读。。; it alone carries a prefix.
bool IsLastReadEntry(std::string_view entry) {
  return Contains(entry, OpenBracket() + LastReadName() + CloseBracket());
}

// Where an entry's first 『 stands: the length of its prefix.
size_t PrefixLength(std::string_view entry) {
  const size_t p = entry.find(OpenBracket());
  return p == std::string_view::npos ? 0 : p;
}

// The book entry a last-read entry's prefix can name: one of the list that is
// no last-read entry itself.
bool NamesBookEntry(const Lines& list, std::optional<int> k) {
  return k && InList(list, *k) && !IsLastReadEntry(list[static_cast<size_t>(*k)]);
}

// The prefix of the last-read entry of this reading: LinkedEntry when it names
// a book entry, else "-1".
std::string LastReadPrefix(const Lines& list, const Mark& mark) {
  return NamesBookEntry(list, LinkedIndex(mark)) ? mark.LinkedEntry : std::string("-1");
}

// The entry that records the reading; a last-read reading's entry keeps its
// prefix, so the list holds it in the same form at every moment.
std::string ReadingEntry(const Lines& list, const Reading& r, const Mark& mark) {
  // Only a book entry carries the trailing fields.
  const bool book = !r.BookName.empty() && r.BookName != LastReadName() && r.BookName != SavedFileName();
  std::string e = book ? MakeEntry(r) : MakeEntry(r.BookName, r.SiteName, r.BookAddress, r.ChapterIndex);
  return r.BookName == LastReadName() ? LastReadPrefix(list, mark) + e : e;
}

// The entry up to the end of its fourth field (the whole entry when it has
// fewer): what the name and site are looked for in, so that a trailing field
// (a chapter title) never makes another book's entry match.
std::string_view FourFieldHead(std::string_view entry) {
  size_t end = 0;
  for (int f = 0; f < 4; ++f) {
    const size_t at = FindCharacters(entry.substr(end), CloseBracket());
    if (at == std::string_view::npos) return entry;
    end += at + CloseBracket().size();
  }
  return entry.substr(0, end);
}

// A trailing field keeps no bracket of the entry's own.
std::u16string TrailingField(std::string_view gbk) {
  std::u16string f = GbkToUtf16(gbk);
  for (char16_t& c : f) {
    if (c == kOpen) c = u'「';
    if (c == kClose) c = u'」';
  }
  return f;
}

Reading EntryReading(std::string_view entry) {
  Reading r;
  Mark m;
  ParseEntry(entry, r, m);
  return r;
}

bool IsBookReading(const Reading& r) {
  return !r.BookName.empty() && r.BookName != LastReadName() && r.BookName != SavedFileName();
}

// When the entry was read; -1 when it does not say (an entry of an earlier version).
int64_t ReadTime(const Reading& r) {
  if (r.ReadAt.empty() || r.ReadAt.size() > 18) return -1;
  int64_t t = 0;
  for (const char c : r.ReadAt) {
    if (c < '0' || c > '9') return -1;
    t = t * 10 + (c - '0');
  }
  return t;
}

}  // namespace

const std::string& LastReadName() {
  static const std::string name = Gbk("上次阅读。。");
  return name;
}

const std::string& SavedFileName() {
  static const std::string name = Gbk("保存的定位文件。。");
  return name;
}

std::string MakeEntry(const Reading& r) {
  std::string e = MakeEntry(r.BookName, r.SiteName, r.BookAddress, r.ChapterIndex);
  const std::string_view trailing[] = {r.ChapterTitle, r.ReadAt, r.Author};
  size_t count = 3;
  while (count > 0 && trailing[count - 1].empty()) --count;
  for (size_t i = 0; i < count; ++i) e += OpenBracket() + Utf16ToGbk(TrailingField(trailing[i])) + CloseBracket();
  return e;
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
  std::u16string fields[7];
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
    // The trailing fields: bracketed fields right after the fourth, as many as there are.
    size_t at = b == npos ? npos : b + 1;
    for (int f = 4; f < 7 && at < s.size() && s[at] == kOpen; ++f) {
      const size_t close = s.find(kClose, at + 1);
      if (close == npos) break;
      fields[f] = s.substr(at + 1, close - at - 1);
      at = close + 1;
    }
  }
  reading.BookName = Utf16ToGbk(fields[0]);
  reading.SiteName = Utf16ToGbk(fields[1]);
  reading.BookAddress = Utf16ToGbk(fields[2]);
  reading.ChapterIndex = Utf16ToGbk(fields[3]);
  reading.ChapterTitle = Utf16ToGbk(fields[4]);
  reading.ReadAt = Utf16ToGbk(fields[5]);
  reading.Author = Utf16ToGbk(fields[6]);
}

std::string ShownEntry(std::string_view entry) {
  Reading r = EntryReading(entry);
  if (r.ReadAt.empty()) return std::string(entry);
  r.ReadAt.clear();
  return std::string(entry.substr(0, PrefixLength(entry))) + MakeEntry(r);
}

bool SameBook(const Reading& a, const Reading& b, const NameFold& fold) {
  if (!IsBookReading(a) || !IsBookReading(b)) return false;
  const std::string name = fold(a.BookName);
  if (name.empty() || name != fold(b.BookName)) return false;
  if (a.Author.empty() || b.Author.empty()) return true;
  return fold(a.Author) == fold(b.Author);
}

int JoinBookEntries(Lines& list, const NameFold& fold) {
  // Every entry read and folded once; the books grouped by folded name.
  struct Entry {
    bool lastRead = false, book = false;
    Reading r;
    std::string name, author;  // folded
    int64_t time = -1;
  };
  std::vector<Entry> entries(list.size());
  std::unordered_map<std::string, std::vector<int>> byName;
  std::optional<int> lastRead;  // the book entry the last-read entry names: the book read last of all
  for (size_t i = 0; i < list.size(); ++i) {
    Entry& e = entries[i];
    e.lastRead = IsLastReadEntry(list[i]);
    e.r = EntryReading(list[i]);
    if (e.lastRead) {
      const std::optional<int> k = ParseDecimal(std::string_view(list[i]).substr(0, PrefixLength(list[i])));
      if (NamesBookEntry(list, k)) lastRead = k;
      continue;
    }
    if (!IsBookReading(e.r)) continue;
    e.name = fold(e.r.BookName);
    if (e.name.empty()) continue;
    e.book = true;
    e.author = e.r.Author.empty() ? std::string() : fold(e.r.Author);
    e.time = ReadTime(e.r);
    byName[e.name].push_back(static_cast<int>(i));
  }
  // The entry read last: by the times when both have one, else the one the
  // last-read entry names, else the one with a time, else the later line.
  const auto later = [&](int a, int b) {
    const int64_t ta = entries[static_cast<size_t>(a)].time, tb = entries[static_cast<size_t>(b)].time;
    if (ta >= 0 && tb >= 0 && ta != tb) return ta > tb;
    if (lastRead && (a == *lastRead || b == *lastRead)) return a == *lastRead;
    if (ta != tb) return ta > tb;
    return a > b;
  };
  // heir[i]: the entry that entry i is joined into (itself when it stays).
  std::vector<int> heir(list.size());
  for (size_t i = 0; i < heir.size(); ++i) heir[i] = static_cast<int>(i);
  int joined = 0;
  for (const auto& [name, indices] : byName) {
    if (indices.size() < 2) continue;
    // One book per author of the name; an entry without an author belongs to
    // the one author the others give, and to none when they give two.
    std::vector<std::string> authors;
    for (const int j : indices)
      if (const std::string& au = entries[static_cast<size_t>(j)].author;
          !au.empty() && std::find(authors.begin(), authors.end(), au) == authors.end())
        authors.push_back(au);
    std::vector<std::vector<int>> books;
    if (authors.empty()) books.push_back(indices);
    for (const std::string& au : authors) {
      std::vector<int>& book = books.emplace_back();
      for (const int j : indices) {
        const std::string& ja = entries[static_cast<size_t>(j)].author;
        if (ja == au || (ja.empty() && authors.size() == 1)) book.push_back(j);
      }
    }
    for (const std::vector<int>& same : books) {
      if (same.size() < 2) continue;
      // Two entries of one site are two books: which one the others belong to is not known.
      bool twice = false;
      for (size_t x = 0; x < same.size() && !twice; ++x)
        for (size_t y = x + 1; y < same.size() && !twice; ++y)
          twice = SameSite(entries[static_cast<size_t>(same[x])].r.SiteName,
                           entries[static_cast<size_t>(same[y])].r.SiteName);
      if (twice) continue;
      int keep = same.front();
      std::string author;
      for (const int j : same) {
        if (author.empty()) author = entries[static_cast<size_t>(j)].r.Author;
        if (later(j, keep)) keep = j;
      }
      for (const int j : same) heir[static_cast<size_t>(j)] = keep;
      joined += static_cast<int>(same.size()) - 1;
      // The kept entry gets an author only the others knew.
      Reading& kept = entries[static_cast<size_t>(keep)].r;
      if (kept.Author.empty() && !author.empty()) {
        kept.Author = author;
        list[static_cast<size_t>(keep)] = MakeEntry(kept);
      }
    }
  }
  if (joined == 0) return 0;
  // One pass: the joined entries go, and every last-read prefix naming one of
  // them names the entry it went into, at its new place.
  std::vector<int> moved(list.size(), -1);
  int next = 0;
  for (size_t i = 0; i < list.size(); ++i)
    if (heir[i] == static_cast<int>(i)) moved[i] = next++;
  Lines out;
  out.reserve(static_cast<size_t>(next));
  for (size_t i = 0; i < list.size(); ++i) {
    if (moved[i] < 0) continue;
    std::string& entry = list[i];
    if (entries[i].lastRead) {
      const size_t p = PrefixLength(entry);
      const std::optional<int> k = ParseDecimal(std::string_view(entry).substr(0, p));
      if (k && InList(list, *k)) entry = std::to_string(moved[static_cast<size_t>(heir[static_cast<size_t>(*k)])]) + entry.substr(p);
    }
    out.push_back(std::move(entry));
  }
  list = std::move(out);
  return joined;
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
  const std::string e = ReadingEntry(list, reading, mark);
  if (mode == 0) {
    if (InList(list, mark.CurrentEntry)) list[static_cast<size_t>(mark.CurrentEntry)] = e;
  } else {
    list.push_back(e);
  }
  // The linked book entry keeps its own name (the last-read entry may name it by its prefix).
  const std::optional<int> k = LinkedIndex(mark);
  if (!k || !InList(list, *k)) return;
  const std::string name = EntryName(list[static_cast<size_t>(*k)], mark);
  // Only a book entry is kept up to date this way; a last-read entry is the reading's own.
  const std::optional<int> at = ParseDecimal(mark.LinkedEntry);
  if (!NamesBookEntry(list, at)) return;
  Reading linked = reading;
  linked.BookName = name;
  list[static_cast<size_t>(*at)] = MakeEntry(linked);
}

int ChapterOf(const Reading& reading) { return ParseDecimal(reading.ChapterIndex).value_or(0); }

PositionUpdate UpdateAutoPosition(Lines& list, Reading& reading, Mark& mark, int selectedChapter,
                                  const OtherSites* other) {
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
    const std::string_view entry = FourFieldHead(list[i]);
    // Two books of one name on different sites: the site has to occur as well.
    const bool match = lastRead ? Contains(entry, key) : Contains(entry, key) && Contains(entry, reading.SiteName);
    if (!match) continue;
    const int index = static_cast<int>(i);
    update.selectEntry = index;
    mark.CurrentEntry = index;
    // A last-read entry links the book entry its prefix names (ParseEntry takes
    // it), never itself.
    mark.LinkedEntry = lastRead ? std::string("-1") : std::to_string(index);
    if (reading.BookName == SavedFileName()) {
      RewriteEntries(list, 1, reading, mark, selectedChapter);
    } else {
      const std::string author = reading.Author;
      ParseEntry(list[i], reading, mark);
      if (reading.Author.empty()) reading.Author = author;
      update.chapter = ChapterOf(reading);
    }
    return update;
  }
  // The same book read on another site: its entry goes on here, at the chapter that stands for its own.
  if (other && !lastRead && IsBookReading(reading)) {
    // The entries it may be; none is taken when they are two books (two
    // authors, or two entries of one site), as joining leaves them apart.
    std::vector<size_t> candidates;
    std::vector<Reading> readings;
    std::vector<std::string> authors;
    bool twice = false;
    for (size_t i = 0; i < list.size(); ++i) {
      if (IsLastReadEntry(list[i])) continue;
      Reading there = EntryReading(list[i]);
      if (SameSite(there.SiteName, reading.SiteName) || !SameBook(there, reading, other->fold)) continue;
      for (const Reading& r : readings) twice = twice || SameSite(r.SiteName, there.SiteName);
      if (!there.Author.empty()) {
        const std::string a = other->fold(there.Author);
        if (std::find(authors.begin(), authors.end(), a) == authors.end()) authors.push_back(a);
      }
      candidates.push_back(i);
      readings.push_back(std::move(there));
    }
    if (!candidates.empty() && !twice && authors.size() <= 1) {
      // The one read last, when there are several.
      size_t best = 0;
      for (size_t k = 1; k < readings.size(); ++k)
        if (ReadTime(readings[k]) > ReadTime(readings[best])) best = k;
      const size_t i = candidates[best];
      const Reading& there = readings[best];
      const ChapterHere here = other->chapterHere(there);
      const int index = static_cast<int>(i);
      mark.CurrentEntry = index;
      mark.LinkedEntry = std::to_string(index);
      reading.ChapterIndex = std::to_string(here.entry);
      reading.ChapterTitle = here.title;
      if (reading.Author.empty()) reading.Author = there.Author;
      list[i] = MakeEntry(reading);
      update.selectEntry = index;
      update.chapter = here.entry;
      return update;
    }
  }
  reading.ChapterIndex = "0";
  reading.ChapterTitle.clear();
  // A new last-read entry stands for no book entry yet.
  mark.LinkedEntry = "-1";
  list.push_back(ReadingEntry(list, reading, mark));
  mark.CurrentEntry = static_cast<int>(list.size()) - 1;
  if (!lastRead) mark.LinkedEntry = std::to_string(mark.CurrentEntry);
  return update;
}

std::string PositionsFile(std::string_view setDir) { return std::string(setDir) + "AutoMark"; }

void NormaliseEntries(Lines& list) {
  for (std::string& entry : list) {
    if (!IsLastReadEntry(entry)) continue;
    const size_t p = PrefixLength(entry);
    if (NamesBookEntry(list, ParseDecimal(std::string_view(entry).substr(0, p))) || entry.compare(0, p, "-1") == 0)
      continue;
    entry = "-1" + entry.substr(p);
  }
}

Lines LoadPositions(std::string_view setDir, std::string* error) {
  const std::string path = PositionsFile(setDir);
  if (!IsFile(path)) return {};
  ReadProblem problem = ReadProblem::None;
  std::optional<Lines> lines = LoadLines(path, kStateFileMaxBytes, &problem);
  if (!lines) {
    if (error) *error = ReadProblemText(problem, path);
    return {};
  }
  NormaliseEntries(*lines);
  return std::move(*lines);
}

std::string SavePositions(std::string_view setDir, const Lines& list) {
  const std::string path = PositionsFile(setDir);
  ReadProblem problem = ReadProblem::None;
  if (PathExists(path) && !ReadableFile(RealPath(path), kStateFileMaxBytes, &problem)) return path;
  return SaveLines(path, list) ? std::string() : path;
}

void RecordLastRead(Lines& list, Reading& reading, Mark& mark) {
  int found = -1;
  for (size_t i = 0; i < list.size(); ++i) {
    // The entry named 上次阅读。。 (a book whose name only holds those characters is a book).
    if (IsLastReadEntry(list[i])) {
      found = static_cast<int>(i);
      break;
    }
  }
  // The prefix names the book entry of the reading, or none.
  mark.LinkedEntry = LastReadPrefix(list, mark);
  reading.BookName = LastReadName();
  const std::string e =
      mark.LinkedEntry + MakeEntry(LastReadName(), reading.SiteName, reading.BookAddress, reading.ChapterIndex);
  if (found < 0)
    list.push_back(e);
  else
    list[static_cast<size_t>(found)] = e;
  mark = Mark{};
}

std::string SaveLastRead(std::string_view setDir, Lines& list, Reading& reading, Mark& mark) {
  RecordLastRead(list, reading, mark);
  return SavePositions(setDir, list);
}

std::string SaveClosingState(std::string_view setDir, const Lines& list, const ReaderBook& book,
                             const Appearance& a) {
  const std::string positions = PositionsFile(setDir);
  ReadProblem problem = ReadProblem::None;
  std::string failed;
  if (PathExists(positions) && !ReadableFile(RealPath(positions), kStateFileMaxBytes, &problem)) {
    // An AutoMark that could not be read is kept (SavePositions); the book's
    // files are still written, on their own.
    failed = positions;
    if (std::string book3 = SaveReaderBook(setDir, book); !book3.empty()) return failed;
  } else {
    // The last-read entry and the book it names go to disk as one set, so a
    // kill in the middle never pairs one book's entry with another's contents.
    const std::vector<std::string> paths = {positions, ReaderBookFile(setDir, 1), ReaderBookFile(setDir, 2),
                                            ReaderBookFile(setDir, 3)};
    size_t index = 0;
    if (!SaveFileSet(paths,
                     {list, book.chapters.names, book.chapters.addresses,
                      Lines{std::to_string(book.selectedIndex), book.siteName}},
                     &index))
      return paths[index];
  }
  if (std::string appearance = SaveAppearance(setDir, a); failed.empty()) failed = appearance;
  return failed;
}

// True for the linked entry as well as the current one, since a reading opened through the
// last-read entry also belongs to its book's entry.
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
  // A last-read entry's prefix follows its book entry down, or names none when that goes.
  for (std::string& entry : list) {
    if (!IsLastReadEntry(entry)) continue;
    const size_t p = PrefixLength(entry);
    const std::optional<int> k = ParseDecimal(std::string_view(entry).substr(0, p));
    if (!k || *k < index) continue;
    entry = (*k == index ? std::string("-1") : std::to_string(*k - 1)) + entry.substr(p);
  }
  list.erase(list.begin() + index);
}

namespace {

std::vector<std::string> PositionFileNames(std::string_view titles, std::string_view addresses,
                                           std::string_view set) {
  return {std::string(titles), std::string(addresses), std::string(set)};
}

// What a killed save of these files left in their folder: a journal is
// completed, temporaries of gone processes go (only these files': the folder
// is the user's).
void SweepPositionFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  for (const std::string& p : paths) names.push_back(RealPath(p).filename().string());
  const std::filesystem::path folder = RealPath(paths[0]).parent_path();
  static_cast<void>(RemoveStaleTemporaries(folder.empty() ? std::filesystem::path(".") : folder, names));
}

}  // namespace

std::string SavePositionFile(std::string_view path, const ReaderBook& book) {
  const std::string titles(path);
  const std::vector<std::string> paths = PositionFileNames(titles, titles + ".list", titles + ".set");
  SweepPositionFiles(paths);
  size_t failed = 0;
  if (SaveFileSet(paths, {book.chapters.names, book.chapters.addresses,
                          Lines{std::to_string(book.selectedIndex), book.siteName}},
                  &failed))
    return {};
  return paths[failed];
}

std::optional<ReaderBook> LoadPositionFiles(std::string_view titles, std::string_view addresses, std::string_view set,
                                            std::string* error) {
  const auto fail = [error](std::string text) -> std::optional<ReaderBook> {
    if (error) *error = std::move(text);
    return std::nullopt;
  };
  const std::vector<std::string> paths = PositionFileNames(titles, addresses, set);
  SweepPositionFiles(paths);
  LoadedFiles loaded = LoadFileSet(paths, kStateFileMaxBytes);
  if (!loaded) return fail(ReadProblemText(loaded.problem, paths[loaded.failed]));
  const Lines& state = loaded.files[2];
  const std::optional<int> index = state.empty() ? std::nullopt : ParseDecimal(state[0]);
  if (!index)
    return fail(Gbk("不是有效的整数值：") + (state.empty() ? std::string() : state[0]) + " (" + std::string(set) + ")");
  ReaderBook book;
  book.chapters = {std::move(loaded.files[0]), std::move(loaded.files[1])};
  book.selectedIndex = *index;
  book.siteName = state.size() > 1 ? state[1] : std::string();
  return book;
}

std::optional<ReaderBook> LoadPositionFile(std::string_view path, std::string* error) {
  const std::string titles(path);
  return LoadPositionFiles(titles, titles + ".list", titles + ".set", error);
}

}  // namespace qb
