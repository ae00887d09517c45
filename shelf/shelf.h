// The bookshelf (书架): the books being read, one row each, with where the
// reading stands and what the last news check found. Kept in SetDir +
// "shelf.txt": GB18030 text (GBK for every GBK character), CR LF, one book a
// line, fields separated by TAB in a fixed order (README "The bookshelf").
// A book's key is its site and address, so two copies of the file merge line
// by line; a book is one row whatever site it is read from: rows of one book
// (its folded name, and author when both name one) are joined when the file
// is read, and the row follows the site the reader reads the book from.
//
// No Qt: the shelf window, the reader's hooks and quillbay-cli all call this.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/textfile.h"

namespace qb {

struct ShelfBook {
  std::string site;     // the site's display name (GBK/GB18030)
  std::string address;  // the book's address as the catalogue stores it
  std::string name;
  std::string author;
  int readEntry = -1;     // the contents entry last read (from 0); -1: not read yet
  std::string readTitle;  // its title
  int entries = 0;        // entries of the contents as last known
  std::string latestTitle;  // the title of the last of them
  int64_t foundAt = 0;      // when `entries` last grew (or was first known), Unix seconds
  int64_t readAt = 0;       // when the book was last opened or closed, Unix seconds
  int seenEntries = 0;      // entries the reader had when the book was last open
  std::string cover;        // the cover's address, where a site gives one

  // The key two shelves are merged by.
  std::string Key() const { return site + '\t' + address; }
  // Entries found since the reader last had the book: the news.
  int NewEntries() const { return entries > seenEntries ? entries - seenEntries : 0; }
  // Entries after the one last read.
  int Following() const;
};

using Shelf = std::vector<ShelfBook>;

// One line of the file and back. A line with fewer than the three key fields
// (site, address, name) is nullopt; missing later fields keep their defaults
// and fields beyond the known ones are ignored, so a later version's file
// still loads.
std::string FormatShelfLine(const ShelfBook& book);
std::optional<ShelfBook> ParseShelfLine(std::string_view line);

std::string ShelfFile(std::string_view setDir);  // SetDir + "shelf.txt"

// The shelf in the file, rows of one book joined (JoinSameBooks); empty when
// there is none. nullopt (and *error) when the file exists and cannot be read,
// or is larger than kStateFileMaxBytes; lines that are not rows are skipped.
std::optional<Shelf> LoadShelf(std::string_view setDir, std::string* error = nullptr);
// Replaces the file atomically with `shelf`. False when it cannot be written.
[[nodiscard]] bool SaveShelf(std::string_view setDir, const Shelf& shelf);

// Reads the file, lets `change` edit the shelf and writes it back, all under
// an exclusive lock (flock on SetDir + "shelf.txt.lock"), so that two
// programs changing the shelf at once never lose each other's rows. Nothing is
// written when `change` gives false. Empty when done, else what went wrong.
[[nodiscard]] std::string UpdateShelf(std::string_view setDir, const std::function<bool(Shelf&)>& change);

// The row of the book (site and address), or null.
ShelfBook* FindBook(Shelf& shelf, std::string_view site, std::string_view address);
// The row of the same book on another site than `site`: its name folded
// (full and half width, spaces, punctuation, Traditional and Simplified
// script), and the author when both the row and `author` name one; or null.
// Two rows of one site are two books, whatever their names.
ShelfBook* FindSameBook(Shelf& shelf, std::string_view site, std::string_view name, std::string_view author);
// Joins the rows of one book on different sites (FindSameBook) into the one
// read last (the first of them when none was read later), standing where the
// first of them stood; an author or a cover only the others had is added to
// it. How many rows went.
int JoinSameBooks(Shelf& shelf);
// Adds a book that is not on the shelf yet (by key); gives its row.
ShelfBook& AddBook(Shelf& shelf, std::string_view site, std::string_view address, std::string_view name);
// Removes every row of that name; how many went.
int RemoveBooksNamed(Shelf& shelf, std::string_view name);

// What the reader knows of a book when it opens or closes it.
struct ReaderState {
  std::string site, address, name;
  int entry = -1;  // the entry shown (-1: none)
  Lines titles;    // the contents
  std::string author = {};  // when the reader knows it; a row without one takes it
};
// The reader opened or closed the book: the row of the same book on another
// site follows it to this site and address (its contents counts become this
// site's), else it joins the shelf when missing; the
// reading (entry, title, time) becomes the reader's, the reader's contents
// count as seen, and a longer contents than the shelf knew becomes the
// latest. A longer list found by a check meanwhile stays news.
void NoteReading(Shelf& shelf, const ReaderState& state, int64_t now);

// The rows in the order the window shows them.
enum class ShelfOrder { LastRead, LastUpdate };
std::vector<const ShelfBook*> SortedShelf(const Shelf& shelf, ShelfOrder order, bool onlyNews);

// "2027-01-02 19:47" in local time; "" for 0.
std::string ShelfTimeText(int64_t seconds);

}  // namespace qb
