// Reading positions: the automatic position list that the reader keeps in
// SetDir + "AutoMark" (one entry per book read plus one last-read entry), and
// the position files the user saves (name, name + ".list", name + ".set").
//
// An entry is one GBK line: "『name』『site』『address』『chapter』"; only the
// last-read entry carries text before its first 『: the index of the book
// entry it stands for, or "-1".
//
// Plain data and pure functions over the list; the files are written
// atomically (base/textfile.h). The window shows the list and the dialogs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/appearance.h"
#include "base/textfile.h"

namespace qb {

// The pseudo-names a book goes under when it was reopened through the
// last-read entry or "上次阅读", and when it came from a position file (GBK).
const std::string& LastReadName();   // "上次阅读。。"
const std::string& SavedFileName();  // "保存的定位文件。。"

// Which entries the current reading keeps up to date.
struct Mark {
  // The book entry also rewritten on every display, as decimal text; "-1" for
  // none. At close it becomes the last-read entry's prefix.
  std::string LinkedEntry = "-1";
  // The entry that follows the current reading; -1 until it is known.
  int CurrentEntry = -1;
};

// The fields of the reading an entry records; ChapterIndex is decimal text.
struct Reading {
  std::string BookName;
  std::string SiteName;
  std::string BookAddress;
  std::string ChapterIndex;
};

// "『name』『site』『address』『chapter』".
std::string MakeEntry(std::string_view name, std::string_view site, std::string_view address, std::string_view chapter);

// Splits an entry, character by character, and makes its fields current:
// the text before the first 『 (when there is any) becomes LinkedEntry.
void ParseEntry(std::string_view entry, Reading& reading, Mark& mark);

// The entry's name, up to the first 』 (the brackets found as characters); text
// before the first 『 becomes LinkedEntry.
std::string EntryName(std::string_view entry, Mark& mark);

// Mode 0 rewrites entry CurrentEntry, mode 1 appends; then the linked entry is
// rewritten under its own name. A saved-file reading records the chapter
// selected in the contents (`selectedChapter`) and no address, and links no entry.
void RewriteEntries(Lines& list, int mode, Reading& reading, Mark& mark, int selectedChapter);

// What a chapter display asks of the window after UpdateAutoPosition.
struct PositionUpdate {
  int selectEntry = -1;        // the entry to select in the position list, -1 to leave it
  std::optional<int> chapter;  // the chapter to select in the contents (a remembered position)
};

// The chapter an entry's ChapterIndex stands for: the number, or 0 when it is none.
int ChapterOf(const Reading& reading);

// Run on every chapter display while the list is unlocked: rewrites the
// entries of the reading when they are known; otherwise finds the book's
// entry (same name and site; for a last-read reading the last-read entry)
// and resumes at its chapter, or starts a new entry at chapter 0.
PositionUpdate UpdateAutoPosition(Lines& list, Reading& reading, Mark& mark, int selectedChapter);

// The close step: writes the last-read entry (its prefix is LinkedEntry),
// saves the list to SetDir + "AutoMark" and forgets the reading's entries.
// Empty when the file was written, else its path.
[[nodiscard]] std::string SaveLastRead(std::string_view setDir, Lines& list, Reading& reading, Mark& mark);

std::string PositionsFile(std::string_view setDir);  // SetDir + "AutoMark"
// The entries of SetDir + "AutoMark"; none when it is missing or unreadable.
Lines LoadPositions(std::string_view setDir);

// Whether deleting entry `index` deletes the entry being read (asked about twice).
bool DeletesCurrentReading(const Mark& mark, int index);
// Deletes entry `index`, keeping CurrentEntry and LinkedEntry on the entries
// they named; `current` (confirmed deletion of the entry being read) forgets them first.
void DeleteEntry(Lines& list, Mark& mark, int index, bool current);

// --- position files -----------------------------------------------------------

// Writes `path` (chapter titles), path + ".list" (their addresses) and path +
// ".set" (the selected index, then the site). Empty when all were written,
// else the path of the first that failed.
[[nodiscard]] std::string SavePositionFile(std::string_view path, const ReaderBook& book);

// Reads the three files of a saved position: titles, addresses and the
// settings file whose line 1 is the chapter index and line 2 the site.
// *error says what failed (an unreadable file, a chapter line that is no number).
std::optional<ReaderBook> LoadPositionFiles(std::string_view titles, std::string_view addresses, std::string_view set,
                                            std::string* error);
// The same for a position file chosen by the user.
std::optional<ReaderBook> LoadPositionFile(std::string_view path, std::string* error);

}  // namespace qb
