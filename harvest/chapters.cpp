/*
 * Runs a site's chapter-list harvest into the reader's paired lists. HarvestChapterList clears
 * them and calls the site's driver, which can pass its parsed page to ApplyChapterListCut to
 * append the entries and move the bar.
 */
#include "harvest/chapters.h"

#include "base/sites.h"
#include "harvest/harvest.h"
#include "harvest/site_driver.h"

namespace qb {

bool ApplyChapterListCut(HarvestContext& ctx, ChapterListCut&& cut, ListPair& chapters) {
  if (ctx.Stopped()) return false;
  if (cut.moveBar) {
    ctx.SetBarMax(cut.barMax);
    if (cut.firstStep != 0) ctx.StepBar(cut.firstStep);
  }
  chapters.names.reserve(chapters.names.size() + cut.entries.size());
  chapters.addresses.reserve(chapters.addresses.size() + cut.entries.size());
  // Title and address are pushed with no stop check between them, so a stop keeps the entries
  // added so far and leaves both lists in step.
  for (ChapterListCut::Entry& entry : cut.entries) {
    if (ctx.Stopped()) return false;
    if (cut.moveBar && entry.barBefore != 0) ctx.StepBar(entry.barBefore);
    MakeOneLine(entry.address);
    MakeOneLine(entry.title);
    chapters.addresses.push_back(std::move(entry.address));
    chapters.names.push_back(std::move(entry.title));
    if (cut.moveBar && entry.barAfter != 0) ctx.StepBar(entry.barAfter);
  }
  if (ctx.Stopped()) return false;
  if (cut.moveBar && cut.lastStep != 0) ctx.StepBar(cut.lastStep);
  // The count is of the whole list, so it includes entries that were there before the cut.
  ctx.OnStatus({HarvestStatus::Items::Chapters, 0, 0, chapters.names.size(), {}});
  return true;
}

ChapterListEnd HarvestChapterList(HarvestContext& ctx, const Site& site, const std::string& bookAddress,
                                  const std::string& bookName, ListPair& chapters) {
  if (ctx.Stopped()) return ChapterListEnd::Nothing;
  chapters = {};
  return site.driver->harvestChapterList(ctx, bookAddress, bookName, chapters);
}

}  // namespace qb
