// The book-list update of the fetch worker: walks a category's list pages and
// updates its book list, then writes the category's book files. The walk is
// shared by every site and runs the site's declaration (its driver's
// BookListStage: page addresses, pure cutter, how books are taken); the
// helpers below are pieces the declarations use.
#pragma once

#include <string>
#include <string_view>

#include "base/textfile.h"

namespace qb {

class HarvestContext;
struct Site;

// How a book-list update ended.
enum class BookListEnd {
  Saved,         // the list was harvested and its files written
  Stopped,       // the worker was stopped: nothing more was written
  NothingFound,  // the first page failed or held no book, on a site whose update replaces the
                 // stored list: every stored file is kept, and so are the lists
  WriteFailed,   // a file could not be written (`file`); the files before it stay
};
struct BookListResult {
  BookListEnd end = BookListEnd::Saved;
  std::string file;  // WriteFailed: the file (GBK path) that could not be written
};

// `books` is the category's list as loaded; `categories` the site's category
// pair, which only a site whose list is filed in blocks rewrites (its blocks
// "5000", "10000", …; the block in progress, whose files are written last, is
// its last line).
//
// 多玩 and 小说阅读网 add only the books above the list's first line (all of
// them when the list is empty); 飞库 replaces the list; 言情小说吧 walks the
// site's whole list in blocks of 5000 books, writing each block's files and
// fenlei.ml as it fills. A failed fetch ends the paging and what was found is
// written; where the update replaces the list (飞库, 言情小说吧) a first page that
// fails or holds no book changes nothing instead (NothingFound). An unreadable
// 多玩 pager throws std::runtime_error and nothing is written. After
// ctx.Stopped() it returns at once and writes nothing more. Where the last
// page is known and the next pages are numbered, up to fetch.concurrency
// pages are fetched at once (see harvest/README.md); the books are taken in
// page order all the same.
BookListResult UpdateBookList(HarvestContext& ctx, const Site& site, const std::string& categoryName,
                              const std::string& categoryAddress, ListPair& books, ListPair& categories);

// A category's book files, in the site's folder (made when missing): Saved,
// or WriteFailed naming the file.
[[nodiscard]] BookListResult SaveBooks(HarvestContext& ctx, const Site& site, const std::string& category,
                                       const ListPair& books);

void AppendBook(ListPair& books, std::string name, std::string address);

// One book of an incremental update: without a stop line it is appended; with
// one, each new book goes in at `k` (which moves on), and meeting the stop line
// ends the update (false).
bool TakeBook(ListPair& books, const std::string* stopLine, size_t& k, std::string name, std::string address);

// The name a book is opened under, derived from its catalogue line by the site's rule.
std::string BookNameFromLine(const Site& site, std::string_view line);
// The rule of most sites: the text between "《" and "》" when the line holds
// both (empty when "》" stands only before "《"), else the whole line.
std::string BookNameInTitleMarks(std::string_view line);

// The offset of the punctuation mark `mark` (one GBK character) in a
// catalogue line at or after `from` (a character boundary), found as a
// character: the trail byte of one character and the lead byte of the next
// can make the bytes of 《 or 』 too. npos when there is none.
size_t FindMarkInLine(std::string_view line, std::string_view mark, size_t from = 0);

}  // namespace qb
