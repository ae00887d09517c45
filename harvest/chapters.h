// Chapter-list harvesting: the fetch worker fills the reader's chapter titles
// and addresses from a book's contents page.
//
// Each site's file cuts its contents page into a ChapterListCut (a pure
// function, see CutDuowanChapters, CutYueduChapters, CutYanqingChapters,
// CutFeikuChapters), declared as the site's ContentsStage; the shared step
// fetches the page (and the pages after it, for contents over several pages)
// through the HarvestContext, adds the first entry where the site has one,
// and plays the cut back into the lists and the progress bar
// (ApplyChapterListCut), checking for a stop between the steps.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/textfile.h"

namespace qb {

class HarvestContext;
struct Site;

// A contents page cut into chapters, with the bar movements the harvest makes
// while it cuts them.
struct ChapterListCut {
  struct Entry {
    int barBefore = 0;  // advance of the bar before the entry is appended
    std::string title;
    std::string address;
    int barAfter = 0;  // advance of the bar after it is appended
    bool heading = false;  // a volume heading of a rule site's contents: no chapter, never appended
  };

  bool moveBar = true;  // false: the harvest does not touch the bar at all
  int barMax = 0;       // the bar's maximum, set before anything else
  int firstStep = 0;    // advance right after the maximum is set
  std::vector<Entry> entries;
  int lastStep = 0;  // advance after the last entry
};

// How a chapter-list harvest ended, for the worker's finishing step.
enum class ChapterListEnd {
  Nothing,         // the worker was stopped: no finishing step
  Finished,        // select the first title, then run FinishChapterList
  DownloadFailed,  // a download that left no file: FinishChapterList at once, nothing selected
};

// Runs the chapter-list harvest of `site` for the book with the catalogue
// address `bookAddress` and the name `bookName` (both GBK): `chapters` is
// emptied first and then filled, names = titles, in the page's order. Moves
// the bar through ctx; returns at once, changing nothing more, once
// ctx.Stopped().
//
// 多玩 catches a failed fetch (the page stays empty); 小说阅读网 and 飞库 let the
// fetch's FetchError escape, with what was filled so far kept (the first entry
// of 小说阅读网). 言情小说吧 downloads the page into AppDir + "tmp\\tmp.htm" (the
// folder is created when missing) through ctx.SaveUrlToFile.
ChapterListEnd HarvestChapterList(HarvestContext& ctx, const Site& site, const std::string& bookAddress,
                                  const std::string& bookName, ListPair& chapters);

// What a book's contents page gave, for the callers that must not take a
// contents page that failed for a book without chapters (the exports, the
// command line, the reader's message).
struct ContentsOutcome {
  enum class Kind {
    Chapters,    // the list holds chapters
    NotFetched,  // the contents page did not arrive: an error, a download that left no file, or a page
                 // that came back empty (a page in UTF-8 that cannot be decoded comes back empty)
    NoChapters,  // the page arrived but gave no chapter
  };
  Kind kind = Kind::Chapters;
  std::string detail;  // NotFetched: what the fetch said (UTF-8, as the HTTP client words it)
};

// The same harvest, with what the contents page gave in `outcome` (also when
// the fetch's error escapes to the caller, as it does for some sites; it is
// filled before the error goes on).
ChapterListEnd HarvestChapterList(HarvestContext& ctx, const Site& site, const std::string& bookAddress,
                                  const std::string& bookName, ListPair& chapters, ContentsOutcome& outcome);

// The entries of `chapters` that are chapters: those from the site's first
// exported entry on (the entries before it are the book itself).
int ChapterCount(const Site& site, const ListPair& chapters);

// Plays a cut back into `chapters` (its texts are moved there) and the bar,
// checking ctx.Stopped() before each step; false when it stopped.
bool ApplyChapterListCut(HarvestContext& ctx, ChapterListCut&& cut, ListPair& chapters);

}  // namespace qb
