// A chapter borrowed from another source of the same book: when a chapter
// cannot be fetched from the book's own site, or is judged bad there, the
// aligned chapter of another source stands in for it, with a short note above
// its text that says where it came from. The sources themselves are found
// and fetched above this layer (net/book_sources.h); the reader's page and
// the exports know them only through ChapterBorrower.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/textfile.h"
#include "harvest/chapter_entry.h"

namespace qb {

struct Settings;
struct Site;

// One chapter taken from another source.
struct BorrowedChapter {
  std::string siteName;     // the other source's site (GBK)
  std::string bookAddress;  // the book's address there (GBK)
  std::string url;          // the chapter's address there, as fetched
  int entry = -1;           // its entry in that source's contents
  std::string title;        // its title there (GBK)
  ChapterText text;         // Kind::Text, as that site's chapter stage cut it (no note yet)
};

// The other sources of one book. Thread-safe: the reader's page builder and an
// export may ask at once.
class ChapterBorrower {
 public:
  virtual ~ChapterBorrower() = default;
  // The chapter aligned with entry `index` of `contents` (the list of the
  // book's own site), fetched through the shared chapter step of its source
  // with the bad-chapter check; nullopt when no source has it good. `stop`
  // (may be null) ends the search and the fetches.
  virtual std::optional<BorrowedChapter> Borrow(const ListPair& contents, int index, const std::atomic<bool>* stop) = 0;
};

// Whether the books of `site` borrow a failed chapter (fetch.fallback):
// rules: a rule site's; all: every site's; off: none.
bool FallbackApplies(const Settings& settings, const Site& site);
// Whether `other` may lend a chapter: every site with fetch.fallback=all,
// else rule sites only, so that no built-in site is asked for anything (off
// lends nothing by itself, but export --fill still asks the rule sites).
bool MayLend(const Settings& settings, const Site& other);

// The note above a borrowed chapter: "本章取自 SITE" (GBK).
std::string BorrowedNote(std::string_view siteNameGbk);
// The borrowed text with its note first, as one paragraph of its own.
std::string TextWithBorrowedNote(const BorrowedChapter& borrowed);

// The contents of a book with the gaps its audit finds filled from other
// sources: the entries the audit finds repeating an earlier one are left out,
// and before each entry that follows missing chapter numbers the chapters of
// those numbers (of the same volume, each number once) are put in from the
// first source that lists any of them.
struct FilledContents {
  ListPair chapters;                  // in book order
  std::vector<int> filled;            // the entries put in from another source, in order
  std::vector<int> sourceEntry;       // for each of them, its entry in its source's contents
  std::vector<std::string> fromSite;  // and that source's site name (GBK)
  long missingBefore = 0;             // chapters the audit found missing
  int duplicatesLeftOut = 0;          // entries left out as repeats
};

// The other sources as FillGaps asks for them: source `i`'s site name and
// contents, or nullopt when it has none (it failed, or there is no source
// `i`: the sources end at the first i with `exists` false).
struct FillSource {
  bool exists = false;
  std::string siteName;                // GBK
  const ListPair* contents = nullptr;  // null: no contents (the source failed)
};
FilledContents FillGaps(const ListPair& contents, const std::function<FillSource(int source)>& source);

// One entry of a book that was borrowed, as the exports list them at the end.
struct BorrowedEntry {
  int entry = 0;         // the entry in the exported contents
  std::string title;     // its title in the exported contents (GBK)
  std::string siteName;  // the source it came from (GBK)
  std::string url;       // its address there
};

// The heading of that list, "以下章节取自其他书源：" (GBK), and one of its
// lines: "TITLE（取自 SITE）" (GBK).
std::string BorrowedListHeading();
std::string BorrowedListLine(const BorrowedEntry& entry);

}  // namespace qb
