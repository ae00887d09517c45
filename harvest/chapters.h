// Chapter-list harvesting: the fetch worker's modes 1 to 4 fill the
// reader's chapter titles and addresses from a book's contents page.
//
// Each site's file cuts its contents page into a ChapterListCut (a pure
// function, see CutDuowanChapters, CutYueduChapters, CutYanqingChapters,
// CutFeikuChapters); HarvestChapterList fetches the page through the
// HarvestContext, adds the first entry where the site has one, and plays the
// cut back into the lists and the progress bar, checking for a stop between
// the steps.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/textfile.h"

namespace qb {

class HarvestContext;

// A contents page cut into chapters, with the bar movements the harvest makes
// while it cuts them.
struct ChapterListCut {
  struct Entry {
    int barBefore = 0;  // advance of the bar before the entry is appended
    std::string title;
    std::string address;
    int barAfter = 0;  // advance of the bar after it is appended
  };

  bool moveBar = true;  // false: the harvest does not touch the bar at all
  int barMax = 0;       // the bar's maximum, set before anything else
  int firstStep = 0;    // advance right after the maximum is set
  std::vector<Entry> entries;
  int lastStep = 0;  // advance after the last entry
};

// How a chapter-list harvest ended, for the worker's finishing step.
enum class ChapterListEnd {
  Nothing,         // mode 0 or another value, or the worker was stopped: no finishing step
  Finished,        // select the first title, then run FinishChapterList
  DownloadFailed,  // mode 3 whose download left no file: FinishChapterList at once, nothing selected
};

// Runs the chapter-list harvest of `mode` (the SiteCode: 1 多玩, 2 小说阅读网,
// 3 言情小说吧, 4 飞库) for the book with the catalogue address `bookAddress` and
// the name `bookName` (both GBK). For modes 1 to 4 `chapters` is emptied first
// and then filled, names = titles, in the page's order; any other mode leaves
// it alone. Moves the bar through ctx; returns at once, changing nothing more,
// once ctx.Stopped().
//
// Mode 1 (多玩) catches a failed fetch (the page stays empty); modes 2 and 4
// let the fetch's FetchError escape, with what was filled so far kept (the
// first entry of mode 2). Mode 3 downloads the page into AppDir + "tmp\\tmp.htm"
// (the folder is created when missing) through ctx.SaveUrlToFile.
ChapterListEnd HarvestChapterList(HarvestContext& ctx, int mode, const std::string& bookAddress,
                                  const std::string& bookName, ListPair& chapters);

// Plays a cut back into `chapters` (its texts are moved there) and the bar,
// checking ctx.Stopped() before each step; false when it stopped.
bool ApplyChapterListCut(HarvestContext& ctx, ChapterListCut&& cut, ListPair& chapters);


}  // namespace qb
