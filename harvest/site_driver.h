// A site's driver: its harvests and the ways in which it differs from the
// other sites. Each site's file (duowan.cpp, yuedu.cpp, yanqing.cpp, feiku.cpp)
// defines one, and the site registry (base/sites, filled by
// harvest/builtin_sites.cpp) points at it. Every stage is a declaration: what
// to request and a pure cutter of the page. The shared steps (stage.h for one
// page; categories.h, booklist.h, chapters.h, intro.h, search.h,
// chapter_fetch.h, chapter_page.h) and every caller dispatch through it,
// never on a site's code or name; no driver fetches anything itself. See
// harvest/README.md for the pipeline that runs a site's declarations.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <memory>
#include <vector>

#include "base/textfile.h"
#include "harvest/booklist.h"
#include "harvest/chapter_entry.h"
#include "harvest/chapters.h"
#include "harvest/harvest.h"
#include "harvest/search_results.h"

namespace qb {

class ChapterList;
struct Settings;
struct Site;

// One page as the shared step got it (stage.h): its bytes (decoded to GBK
// where the site or the request says so), the address it was asked for, and
// its Content-Type where the context knows it.
struct StagePage {
  std::string bytes;
  std::string address;
  std::string contentType;
};

// The categories: one page cut into names and addresses.
struct CategoriesStage {
  // nullopt: the site has no category page after all (nothing is fetched).
  std::optional<PageRequest> (*request)(const Settings& settings) = nullptr;
  // Entries put in before the fetch (多玩's "所有分类"): they stay when it fails.
  void (*lead)(const Settings& settings, ListPair& categories) = nullptr;
  // Appends the page's categories; false when the cut failed (nothing is written).
  bool (*cut)(const StagePage& page, const Settings& settings, ListPair& categories) = nullptr;
};

// Where a book-list walk stands when a page of it is cut.
struct BookListWalk {
  int page = 1;      // the page in hand, from 1
  int lastPage = 0;  // the last page's number as known before it; 0 while not known
};

// One page of a book list, cut: its books, and what follows it.
struct BookListCut {
  enum class Next {
    End,       // the list ends with this page
    Numbered,  // page n + 1, by the stage's page addresses (BookListStage::page)
    Address,   // the page at `nextAddress` (a next-page link)
  };
  ListPair books;  // catalogue lines and book addresses, in page order
  Lines intros;    // each book's introduction as the list gives it (beside `books`), or none at all
  bool listFound = true;  // false: the page holds no list at all (nothing is taken, the walk ends)
  Next next = Next::End;
  std::string nextAddress;
  int lastPage = 0;                // the last page's number as known after this page (0: not known)
  std::optional<int> pagerLast;    // the last page as this page's own pager gives it (飞库's bar)
  std::string error;               // the pager cannot be read: the update fails with this, after the books are taken
};

// A filer that cuts and files a whole site's list in blocks (言情小说吧) beside
// the walk: the walk hands it each page with books, in order.
class BookListFiler {
 public:
  virtual ~BookListFiler() = default;
  // False once the filing ended (a stop, or a write that failed).
  virtual bool Add(std::string page) = 0;
  // Waits for every page added; rethrows what cutting or filing threw.
  virtual void Finish() = 0;
  // What ended the filing early, read after Finish.
  virtual BookListResult Result() const = 0;
  // The books filed so far.
  virtual size_t Filed() const = 0;
  // Writes the block in progress: the end of a walk that went well.
  virtual BookListResult SaveLast() = 0;
};

// A category's book list over pages: the page addresses, the pure cutter,
// and how the books found are taken into the stored list.
struct BookListStage {
  enum class Take {
    AboveFirstLine,       // the books above the list's first line go in on top, in the site's order
    AboveFirstLineByPage,  // the same, but each page's new books go in above those of earlier pages (多玩)
    Replace,              // the list is replaced; nothing found changes nothing (飞库)
    Blocks,               // the whole site's list, filed in blocks by `filer` (言情小说吧)
  };
  enum class Bar {
    StepBeforePage,  // of 100: one step before each page, full at the end
    StepAfterPage,   // of 100: one step after each page that arrived, full at the end
    ByLastPage,      // of the first page's last page: one step after each page with a pager
  };
  // The request of page n (from 1) of the category at `categoryAddress`;
  // nullopt when there is no such page. Addresses known ahead like this let a
  // walk whose last page is known fetch several pages at once.
  std::optional<PageRequest> (*page)(const Settings& settings, std::string_view categoryAddress, int n) = nullptr;
  // The request of a page found by a next-page link; nullptr: a plain GET.
  PageRequest (*pageAt)(const Settings& settings, std::string_view address) = nullptr;
  BookListCut (*cut)(const StagePage& page, const Settings& settings, const BookListWalk& walk) = nullptr;
  Take take = Take::AboveFirstLine;
  Bar bar = Bar::StepBeforePage;
  // Each address is fetched once and at most this many pages (0: no cap).
  int maxPages = 0;
  // Called for each book taken that came with an introduction (小说阅读网's cache files).
  void (*keepIntro)(HarvestContext& ctx, const Site& site, const std::string& address,
                    const std::string& intro) = nullptr;
  // Take::Blocks: whether a page holds books (only such a page is followed by
  // another), and the filer the pages go to.
  bool (*hasBooks)(std::string_view page) = nullptr;
  std::unique_ptr<BookListFiler> (*filer)(HarvestContext& ctx, const Site& site, ListPair& books,
                                          ListPair& categories) = nullptr;
};

// One page of a book's contents, cut: its entries (a rule's volume heading
// has no address until `finish` drops it) and the page that follows, for contents over several pages.
struct ContentsPageCut {
  ChapterListCut list;   // the entries, with the bar's movements for a contents of one page
  std::string nextPage;  // "" when the contents end here
  bool ok = true;        // false: the page could not be cut (the walk ends, with what it had)
  // Where set, the rest of the page's entries, which the walk appends after
  // `list`'s while it waits for the next page; it cannot fail. It may read
  // the page's bytes, which the walk keeps as they are until it has run.
  std::function<void(std::vector<ChapterListCut::Entry>& entries)> rest;
};

// A book's contents: the first page's request, the pure cutter of each page,
// and what a failure of the first page means.
struct ContentsStage {
  enum class Failure {
    EmptyPage,       // the page is cut as empty (no chapters), and the harvest ends as usual
    Throws,          // the fetch's FetchError goes to the caller, with what was filled kept
    DownloadFailed,  // ChapterListEnd::DownloadFailed
  };
  PageRequest (*request)(const Settings& settings, std::string_view bookAddress) = nullptr;
  // The book's own entry (its name, the contents address) comes first.
  bool leadsWithBook = false;
  Failure failure = Failure::EmptyPage;
  // The page is downloaded into AppDir + "tmp\\tmp.htm" and read back with CR LF breaks.
  bool throughPageFile = false;
  // Where the book page (the first request) says the contents are; "" or
  // nullptr: on the book page itself.
  std::string (*contentsAddress)(const StagePage& bookPage) = nullptr;
  ContentsPageCut (*cut)(const StagePage& page, const Settings& settings, std::string_view bookAddress) = nullptr;
  // A request of a later page; nullptr: a plain GET.
  PageRequest (*pageAt)(const Settings& settings, std::string_view address) = nullptr;
  // Each address is fetched once and at most this many pages (0: no cap).
  int maxPages = 0;
  // The entries of every page, made the list (a newest-first list turned
  // round, volume headings and repeated chapters left out); nullptr: they
  // are taken as they are.
  void (*finish)(ChapterListCut& whole) = nullptr;
  // The whole contents into the compact list, cut from the page's own bytes
  // in one walk (a site whose one contents page has ASCII markers, 多玩);
  // nullptr: the pages above are decoded and cut, and the lists made into one.
  ChapterListEnd (*lean)(HarvestContext& ctx, const std::string& bookAddress, const std::string& bookName,
                         ChapterList& chapters) = nullptr;
};

// A book's introduction: one page cut.
struct IntroStage {
  PageRequest (*request)(const Settings& settings, std::string_view address) = nullptr;
  // The introduction (empty: none).
  std::string (*cut)(const StagePage& page, const Settings& settings) = nullptr;
  // The text of an introduction whose page did not arrive; nullptr: nullopt
  // (the cache file and the hint stay as they are).
  std::string (*failed)() = nullptr;
  // The page is downloaded into AppDir + "tmp\\" + this file, read back with
  // CR LF breaks and removed; a download that fails gives an empty introduction.
  const char* throughFile = nullptr;
};

// One page of a search, cut: the books found, and what follows it.
struct SearchPageCut {
  SearchResults found;
  BookListCut::Next next = BookListCut::Next::End;
  std::string nextAddress;  // Next::Address: the next page's address
  int lastPage = 0;         // the last page's number as known after this page (0: not known)
  std::string error;        // the page could not be cut: the first page's fails the search, a later one ends it
};

// The watch list's search for a keyword (GBK): page n's request and the pure
// cutter of each page. The pages after the first follow by the cut's next
// page, up to maxPages (each request once); over several pages a book met
// before is left out, and a page that brings no new book ends them.
struct SearchStage {
  // nullopt: no such page (or the site cannot search for this keyword).
  std::optional<PageRequest> (*request)(const Settings& settings, std::string_view gbkKeyword, int page) = nullptr;
  SearchPageCut (*cut)(const StagePage& page, const Settings& settings, const BookListWalk& walk) = nullptr;
  // The request of a page found by a next-page link; nullptr: a plain GET.
  PageRequest (*pageAt)(const Settings& settings, std::string_view address) = nullptr;
  int maxPages = 1;
};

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
  // A chapter split over several pages: the address of the page that follows
  // `page` (the entry's first page, or one of its later ones, as it came; the
  // first page's content type is not known) while it stays in the chapter,
  // "" where the chapter ends. nullptr: every chapter has one page. The
  // shared step (chapter_fetch.h) follows it for every site that declares
  // it: each later page is requested as the stage requests an entry at that
  // address, each address once and at most `maxPages` pages in all; a later
  // page that does not arrive, that the site's block-page check finds a
  // block page, or a stop, ends the chapter with the pages before it. The
  // pages then travel, and are cached, as one text (ChapterPages) that the
  // cut takes whole.
  std::string (*nextPage)(const StagePage& page, const ChapterRequest& entry) = nullptr;
  int maxPages = 50;

  // The entry's declared request (and the pages that follow it, as above,
  // without the block-page check, which needs the site), fetched through ctx
  // and cut, with no cache and no check (FetchChapter adds them). A stop
  // gives Kind::Stopped.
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
  // The site's stages as declarations, run by the shared steps for every
  // caller: categories.h (categories), booklist.h (a category's paged book
  // list), chapters.h (the contents), intro.h (the introduction), search.h
  // (the watch list's search). A stage without its cutter is one the site
  // does not have.
  CategoriesStage categories;
  BookListStage books;
  ContentsStage contents;
  IntroStage intro;
  SearchStage search;

  // Why a page that arrived is a block page and no page of the site (a rule
  // site's phrases and statuses); nullopt when it is none. The shared step
  // then takes it for a failed fetch. nullptr: the site has no such check.
  std::optional<std::string> (*blockReason)(const StagePage& page) = nullptr;
  // Every stage's request is made as declared (HarvestContext::Fetch, the
  // bytes as they come, decoded by the request's encoding) rather than as a
  // page of the site (FetchPage, decoded as the site sends).
  bool declaredRequests = false;

  // The name a book is opened under, derived from its catalogue line.
  std::string (*bookNameFromLine)(std::string_view line) = nullptr;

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
