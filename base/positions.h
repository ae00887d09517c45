// Reading positions: the automatic position list that the reader keeps in
// SetDir + "AutoMark" (one entry per book read plus one last-read entry), and
// the position files the user saves (name, name + ".list", name + ".set").
//
// An entry is one GBK line: "『name』『site』『address』『chapter』", which
// may go on with "『title』『time』『author』" (the chapter's title, when it was
// read in Unix seconds, the book's author; each may be empty, and trailing
// empty ones are left out). Readers of the four fields pass over the rest, so
// an older version reads these entries as before. Only the
// last-read entry (named 上次阅读。。) carries text before its first 『: the
// index of the book entry it stands for, or "-1". It carries it at every
// moment, in the list as in the file, and the index never names the last-read
// entry itself or a line that is not in the list.
//
// Plain data and pure functions over the list; the files are written
// atomically (base/textfile.h). The window shows the list and the dialogs.
#pragma once

#include <functional>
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
// The last three are the trailing fields, empty when not known.
struct Reading {
  std::string BookName;
  std::string SiteName;
  std::string BookAddress;
  std::string ChapterIndex;
  std::string ChapterTitle;  // the title of the chapter read, as the contents give it
  std::string ReadAt;        // when it was read, Unix seconds as decimal text
  std::string Author;        // the book's author
};

// "『name』『site』『address』『chapter』".
std::string MakeEntry(std::string_view name, std::string_view site, std::string_view address, std::string_view chapter);
// The entry of a reading: the four fields, then title, time and author up to
// the last that is not empty. A 『 or 』 inside a trailing field is written as
// 「 or 」, so that the fields split back.
std::string MakeEntry(const Reading& reading);

// Splits an entry, character by character, and makes its fields current:
// the text before the first 『 (when there is any) becomes LinkedEntry. The
// trailing fields are read when they follow the fourth as bracketed fields,
// else they become empty.
void ParseEntry(std::string_view entry, Reading& reading, Mark& mark);

// The entry as the position list shows it: without its time (a number that
// says nothing to a reader); an entry without one as it is.
std::string ShownEntry(std::string_view entry);

// --- one book on several sites ------------------------------------------------

// A book's name or author as compared between sites (GBK in; two spellings of
// one name, in either script or width, give one key).
using NameFold = std::function<std::string(std::string_view gbk)>;

// Whether two readings are of one book: the same folded name, and the same
// folded author when both name one. A last-read or saved-file reading is no book.
bool SameBook(const Reading& a, const Reading& b, const NameFold& fold);

// Joins the book entries of one book on different sites (SameBook) into the
// one read last: by ReadAt when both entries have one, else the one the
// last-read entry names, else the one with a time, else the later line; an
// author only the others knew is added to it. What may be two books stays
// apart: an entry without an author when the others of its name give two,
// and the entries of a name that stands twice on one site. A last-read
// prefix naming a joined entry names the kept one (the others keep naming
// their own). How many entries went; a second join finds nothing more.
int JoinBookEntries(Lines& list, const NameFold& fold);

// A book opened on a site where it has no entry, and the entry it has on
// another site: the chapter of the open contents that stands for that entry's.
struct ChapterHere {
  int entry = 0;
  std::string title;  // its title (GBK)
};
struct OtherSites {
  NameFold fold;
  std::function<ChapterHere(const Reading& there)> chapterHere;
};

// The entry's name, up to the first 』 (the brackets found as characters); text
// before the first 『 becomes LinkedEntry.
std::string EntryName(std::string_view entry, Mark& mark);

// Mode 0 rewrites entry CurrentEntry, mode 1 appends (a last-read reading's
// entry with its prefix); then the linked book entry is rewritten under its own
// name. A saved-file reading records the chapter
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
// and resumes at its chapter; with `other`, an entry of the same book on
// another site is taken next (the one read last; none when the entries may
// be two books, as JoinBookEntries leaves them): the reading resumes at the
// chapter other->chapterHere gives and the entry records this site and
// address at once; else a new entry starts at chapter 0.
PositionUpdate UpdateAutoPosition(Lines& list, Reading& reading, Mark& mark, int selectedChapter,
                                  const OtherSites* other = nullptr);

// The close step: writes the last-read entry (its prefix is LinkedEntry when
// that names a book entry of the list, else "-1"), saves the list to
// SetDir + "AutoMark" (SavePositions) and forgets the reading's entries.
// Empty when the file was written, else its path.
[[nodiscard]] std::string SaveLastRead(std::string_view setDir, Lines& list, Reading& reading, Mark& mark);
// SaveLastRead without the write: the list gets the last-read entry, the
// reading and mark are reset.
void RecordLastRead(Lines& list, Reading& reading, Mark& mark);
// The reader's close with a book: the position list (AutoMark) and the book's
// files default.1-3 as one set, then FontAndColor.web. Empty when all were
// written, else the path of the first file that failed; an AutoMark that
// LoadPositions could not take is not replaced (default.1-3 are then written
// alone).
[[nodiscard]] std::string SaveClosingState(std::string_view setDir, const Lines& list, const ReaderBook& book,
                                           const Appearance& a);

std::string PositionsFile(std::string_view setDir);  // SetDir + "AutoMark"
// Gives every last-read entry a prefix that names a book entry of the list, or
// "-1" (a file of an earlier version may hold one without, or naming itself).
void NormaliseEntries(Lines& list);
// The entries of SetDir + "AutoMark", normalised; none when it is missing or
// unreadable, and then (except when it is missing) *error says why: also for
// a file larger than kStateFileMaxBytes, which is not read.
Lines LoadPositions(std::string_view setDir, std::string* error = nullptr);
// Writes the list to SetDir + "AutoMark". An AutoMark that LoadPositions could
// not take (too large, unreadable) is not replaced, so that it is not lost:
// the write fails. Empty when written, else the path.
[[nodiscard]] std::string SavePositions(std::string_view setDir, const Lines& list);

// Whether deleting entry `index` deletes the entry being read (asked about twice).
bool DeletesCurrentReading(const Mark& mark, int index);
// Deletes entry `index`, keeping CurrentEntry, LinkedEntry and the last-read
// entry's prefix on the entries they named (a prefix naming the deleted entry
// becomes "-1"); `current` (confirmed deletion of the entry being read) forgets
// the reading's entries first.
void DeleteEntry(Lines& list, Mark& mark, int index, bool current);

// --- position files -----------------------------------------------------------

// Writes `path` (chapter titles), path + ".list" (their addresses) and path +
// ".set" (the selected index, then the site) as one set (SaveFileSet), after
// removing what a killed save of these files left in their folder. Empty when
// all were written, else the path of the first that failed.
[[nodiscard]] std::string SavePositionFile(std::string_view path, const ReaderBook& book);

// Reads the three files of a saved position as one set (LoadFileSet): titles,
// addresses and the settings file whose line 1 is the chapter index and line
// 2 the site. *error says what failed (an unreadable file, one larger than
// kStateFileMaxBytes, a chapter line that is no number).
std::optional<ReaderBook> LoadPositionFiles(std::string_view titles, std::string_view addresses, std::string_view set,
                                            std::string* error);
// The same for a position file chosen by the user.
std::optional<ReaderBook> LoadPositionFile(std::string_view path, std::string* error);

}  // namespace qb
