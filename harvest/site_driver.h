// A site's driver: its harvests and the ways in which it differs from the
// other sites. Each site's file (duowan.cpp, yuedu.cpp, yanqing.cpp, feiku.cpp)
// defines one, and the site registry (base/sites, filled by
// harvest/builtin_sites.cpp) points at it. The shared steps (categories.h,
// booklist.h, chapters.h, intro.h, chapter_fetch.h, chapter_page.h) and every
// caller dispatch through it, never on a site's code or name. See
// harvest/README.md for the pipeline that runs a site's declarations.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/textfile.h"
#include "harvest/chapter_entry.h"
#include "harvest/harvest.h"

namespace qb {

class ChapterList;
struct BookListResult;
struct SearchResults;
struct Settings;
struct Site;
enum class ChapterListEnd;

// The chapter stage of a site, as data: what one contents entry is requested
// as, the pure cutter of the page that arrives, and what stands in for a page
// that did not. The pipeline (FetchChapter, chapter_fetch.h) runs it with the
// chapter cache, the fetch and the bad-chapter check around it.
struct ChapterStage {
  PageEncoding encoding = PageEncoding::Gbk;
  // The request for an entry; nullptr: a GET of its address (already resolved).
  PageRequest (*request)(const Settings& settings, const ChapterRequest& entry) = nullptr;
  // The entry's text cut from its page (decoded to GBK).
  ChapterText (*cut)(std::string_view page, const ChapterRequest& entry, const Settings& settings) = nullptr;
  // The text of an entry whose page did not arrive; nullptr: nothing to show (Blank).
  ChapterText (*failed)(const ChapterRequest& entry) = nullptr;
  // The reader's page is downloaded into the reader's page file (AppDir +
  // "tmp\\tmp.htm") first, which the composed page then replaces: a page
  // that does not arrive leaves no page file there.
  bool throughPageFile = false;
  // A chapter split over several pages (a rule site): after its first page
  // arrived, the pages that follow are fetched through ctx and added to
  // `bytes`, which the cache keeps and the cut takes whole. nullptr: one page.
  void (*more)(HarvestContext& ctx, const ChapterRequest& entry, std::string& bytes) = nullptr;

  // The entry's declared request, fetched through ctx and cut, with no cache
  // and no check (FetchChapter adds them). A stop gives Kind::Stopped.
  ChapterText operator()(HarvestContext& ctx, const ChapterRequest& entry) const;
  // A site without this stage compares equal to nullptr.
  friend bool operator==(const ChapterStage& stage, std::nullptr_t) { return stage.cut == nullptr; }
};

// How a site's composed chapter page is laid out around its text (see
// ComposeChapterPage).
struct ChapterPageShape {
  bool inHtm = false;              // "<htm>" before the page and "<body></htm>" after it
  bool titled = false;             // the entry's title as "<h1>" heading before the text
  bool spacingCoversHead = false;  // the paragraph spacing goes over the page head too
};

// How a site's export page is laid out and where its export starts.
struct ExportPageShape {
  int firstEntry = 1;            // the first exported entry (the entries before it are the book itself)
  bool inHtm = false;            // "<htm>" before the page and "<body></htm>" after it
  bool titled = false;           // the entry's title as "<h1>" heading before the text
  bool ruleBeforeBanner = true;  // "<hr>" between the text and the navigation bar
  bool savesPictures = false;    // with pictures asked for, the chapters' pictures are saved beside the pages
  // The export's chapter stage; without a cutter, the reader's own
  // (SiteDriver::chapterText).
  ChapterStage text;
};

struct SiteDriver {
  // Appends the site's categories from its category page (see HarvestCategories);
  // false when nothing is to be written. nullptr where the site has no category
  // page: its book list is then the whole site's (wholeListInBlocks).
  bool (*harvestCategories)(HarvestContext& ctx, ListPair& categories) = nullptr;

  // Updates `books`, the list of the category at `categoryAddress` (see
  // UpdateBookList). Saved: the list is complete and the caller writes the
  // category's book files (a site filed in blocks has written its own).
  BookListResult (*updateBookList)(HarvestContext& ctx, const Site& site, const std::string& categoryAddress,
                                   ListPair& books, ListPair& categories) = nullptr;

  // Fills the emptied `chapters` from the book's contents page (see HarvestChapterList).
  ChapterListEnd (*harvestChapterList)(HarvestContext& ctx, const std::string& bookAddress, const std::string& bookName,
                                       ListPair& chapters) = nullptr;
  // The same into the compact list, where the site's cutter fills one
  // (nullptr: harvestChapterList's lists are made into one).
  ChapterListEnd (*harvestChapterListLean)(HarvestContext& ctx, const std::string& bookAddress,
                                           const std::string& bookName, ChapterList& chapters) = nullptr;

  // The book's introduction as cut from its page (empty: none); nullopt when a
  // failed fetch is to leave the cache file and the hint as they are.
  std::optional<std::string> (*fetchIntro)(HarvestContext& ctx, std::string_view address) = nullptr;

  // The name a book is opened under, derived from its catalogue line.
  std::string (*bookNameFromLine)(std::string_view line) = nullptr;

  // The serial search of the watch list: the site's search for the keyword,
  // fetched and cut; a failed fetch throws FetchError, a stop gives nullopt.
  // nullptr for a site without a search (see SerialSearchSite).
  std::optional<SearchResults> (*searchSerials)(HarvestContext& ctx, std::string_view gbkKeyword) = nullptr;

  // The book's contents page, against which a chapter address that the page
  // gives without scheme and host is resolved when the chapter is fetched.
  std::string (*chapterListUrl)(const Settings& settings, std::string_view bookAddress) = nullptr;

  // The reader's page of one contents entry (see BuildChapterPage). A page
  // that does not arrive and ends the display gives Kind::Blank.
  ChapterStage chapterText;

  bool sendsUtf8 = false;                // pages arrive in UTF-8 and are decoded to GBK before cutting
  bool wholeListInBlocks = false;        // one book list for the whole site, filed in blocks of 5000 that the
                                         // update names and writes itself; there is no category to choose
  bool replacesList = false;             // an update replaces the list instead of adding the new books on top
  bool reloadsAfterCancel = true;        // a cancelled update loads the site's catalogue anew
  bool introKeyFlattensSlashes = false;  // "/" in a book address becomes "_" in its introduction file's name
  bool introLinesSpaced = true;          // every line of a fetched introduction is followed by an empty line
  ChapterPageShape chapterPage;          // the composed chapter page around the text
  ExportPageShape exportPage;            // the page of an exported chapter, and where the export starts
};

}  // namespace qb
