// Random reading-position files, read through the program's load functions:
// the automatic position list SetDir + "AutoMark", the last-read book
// default.1-3, and a saved position file with its ".list" and ".set".
//
// Input: one byte whose bits say which of the seven files exist, then the
// parts (separated by the separator line): AutoMark, default.1, default.2,
// default.3, the position file, its .list, its .set, and a reading (name,
// site, address and chapter separated by TABs).
//
// Invariants: the loaded lines are one line each; an entry made of fields
// without 『 and 』 splits back into those fields, and its name is found; a
// chapter display on the loaded list selects an entry of the list (or none)
// and leaves the reading on one; what was loaded, saved again, loads back the
// same (the list after the close step, the last-read book, the position file);
// a position file that does not load says why; joining the entries of one
// book keeps every last-read prefix on a book entry of the list (or -1),
// leaves one entry per folded name and site pair it joined, and a chapter
// display that takes another site's entry leaves the list as long as it was.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/appearance.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "base/positions.h"
#include "base/textfile.h"
#include "fuzz_support.h"
#include "harvest/find.h"

namespace {


bool SameBook(const qb::ReaderBook& a, const qb::ReaderBook& b) {
  return a.chapters.names == b.chapters.names && a.chapters.addresses == b.chapters.addresses &&
         a.selectedIndex == b.selectedIndex && a.siteName == b.siteName;
}

// A field as a list line gives it: one line, valid GBK, without 『 and 』.
std::string Field(std::string_view gbk) {
  std::u16string wide = qb::GbkToUtf16(gbk);
  std::erase(wide, u'『');
  std::erase(wide, u'』');
  std::string field = qb::Utf16ToGbk(wide);
  qb::MakeOneLine(field);
  return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned flags = data[0];
  const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<std::string_view> parts = qb::fuzz::Parts(all, 8);
  const qb::fuzz::Scratch& scratch = qb::fuzz::Scratch::Get();
  scratch.Reset();
  const std::string setDir = scratch.gbk() + "set/";
  const std::string again = scratch.gbk() + "again/";
  static_cast<void>(qb::EnsureFolder(setDir));
  static_cast<void>(qb::EnsureFolder(again));
  const char* const names[] = {"AutoMark", "default.1", "default.2", "default.3", "mark", "mark.list", "mark.set"};
  for (unsigned i = 0; i < 7; ++i)
    if (flags & (1u << i)) qb::fuzz::Put(scratch.path() / "set" / names[i], parts[i]);

  // The automatic position list and its entries.
  qb::Lines list = qb::LoadPositions(setDir);
  FUZZ_CHECK(qb::fuzz::OneLineEach(list));
  for (const std::string& entry : list) {
    qb::Reading r;
    qb::Mark m;
    qb::ParseEntry(entry, r, m);
    qb::Mark n;
    qb::EntryName(entry, n);
  }

  std::vector<std::string> fields;
  for (std::string_view rest = parts[7]; fields.size() < 4;) {
    const size_t tab = rest.find('\t');
    fields.push_back(Field(rest.substr(0, tab)));
    rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
  }
  const std::string entry = qb::MakeEntry(fields[0], fields[1], fields[2], fields[3]);
  qb::Reading split;
  qb::Mark mark;
  qb::ParseEntry(entry, split, mark);
  FUZZ_CHECK(split.BookName == fields[0] && split.SiteName == fields[1] && split.BookAddress == fields[2] &&
        split.ChapterIndex == fields[3]);
  FUZZ_CHECK(mark.LinkedEntry == "-1");
  qb::Mark named;
  FUZZ_CHECK(qb::EntryName(entry, named) == fields[0]);

  qb::Reading reading{fields[0], fields[1], fields[2], fields[3]};
  qb::Mark current;
  const qb::PositionUpdate update = qb::UpdateAutoPosition(list, reading, current, 0);
  FUZZ_CHECK(update.selectEntry >= -1 && update.selectEntry < static_cast<int>(list.size()));
  FUZZ_CHECK(current.CurrentEntry >= 0 && current.CurrentEntry < static_cast<int>(list.size()));
  FUZZ_CHECK(qb::SaveLastRead(again, list, reading, current).empty());
  FUZZ_CHECK(qb::LoadPositions(again) == list);

  // The entries of one book on two sites joined: the list still loads as it is.
  const auto fold = [](std::string_view gbk) { return qb::NormaliseBookKey(qb::GbkToUtf8(gbk)); };
  qb::Lines joined = qb::LoadPositions(setDir);
  const size_t before = joined.size();
  const int gone = qb::JoinBookEntries(joined, fold);
  FUZZ_CHECK(gone >= 0 && joined.size() + static_cast<size_t>(gone) == before);
  qb::Lines normalised = joined;
  qb::NormaliseEntries(normalised);
  FUZZ_CHECK(normalised == joined);
  FUZZ_CHECK(qb::JoinBookEntries(joined, fold) == 0);
  // The reading taken up from another site's entry of the book, if the list has one.
  qb::Reading elsewhere{fields[0], fields[1], fields[2], fields[3]};
  qb::Mark taken;
  qb::OtherSites other{fold, [](const qb::Reading&) { return qb::ChapterHere{2, "t"}; }};
  const size_t count = joined.size();
  const qb::PositionUpdate resumed = qb::UpdateAutoPosition(joined, elsewhere, taken, 0, &other);
  FUZZ_CHECK(joined.size() == count || joined.size() == count + 1);
  FUZZ_CHECK(taken.CurrentEntry >= 0 && taken.CurrentEntry < static_cast<int>(joined.size()));
  FUZZ_CHECK(resumed.selectEntry >= -1 && resumed.selectEntry < static_cast<int>(joined.size()));
  normalised = joined;
  qb::NormaliseEntries(normalised);
  FUZZ_CHECK(normalised == joined);

  // The last-read book.
  if (const auto book = qb::LoadReaderBook(setDir)) {
    FUZZ_CHECK(qb::fuzz::OneLineEach(book->chapters.names) && qb::fuzz::OneLineEach(book->chapters.addresses));
    FUZZ_CHECK(qb::SaveReaderBook(again, *book).empty());
    const auto back = qb::LoadReaderBook(again);
    FUZZ_CHECK(back && SameBook(*back, *book));
  }

  // A saved position.
  std::string error;
  if (const auto book = qb::LoadPositionFile(setDir + "mark", &error)) {
    FUZZ_CHECK(qb::SavePositionFile(again + "mark", *book).empty());
    const auto back = qb::LoadPositionFile(again + "mark", nullptr);
    FUZZ_CHECK(back && SameBook(*back, *book));
  } else {
    FUZZ_CHECK(!error.empty());
  }
  return 0;
}
