/*
 * Carries one export chapter from the look-ahead side to the writing side. FetchExportPageAhead
 * leaves one of three outcomes in a FetchedAhead: a finished chapter, a fetched page or its error,
 * or neither. TakeExportChapter turns whichever it finds into an ExportChapter.
 */
#include "harvest/fetch_ahead.h"

#include <utility>

#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "harvest/chapter_fetch.h"
#include "harvest/export_book.h"
#include "harvest/site_driver.h"

namespace qb {

std::size_t ExportAhead(const HarvestContext& ctx) {
  if (!ctx.AllowsWorkBeside()) return 0;
  return static_cast<std::size_t>(ReadFetchTuning(ctx.settings()).exportAhead);
}

FetchedAhead FetchExportPageAhead(HarvestContext& ctx, FetchGate& gate, const Site& site, const ExportRequest& request,
                                  int entry) {
  FetchedAhead ahead;
  const ChapterStage& stage = ExportStage(site);
  if (stage == nullptr) return ahead;
  try {
    ahead.url = ExportChapterUrl(ctx.settings(), site, request, entry);
  } catch (const std::exception&) {
    return ahead;  // the caller's fetch meets the same error and handles it
  }
  GatedContext gated(ctx, gate);
  const ChapterRequest wanted{ahead.url, entry, request.chapters.names[static_cast<size_t>(entry)]};
  try {
    ahead.page = FetchChapterPage(gated, site, stage, wanted, {request.bookAddress, request.refresh});
  } catch (...) {
    // Kept instead of thrown: `fetched` still becomes true below, so the error reaches
    // FetchExportChapter with the page, on the caller's turn for this entry.
    ahead.page.error = std::current_exception();
    ahead.page.stopped = ctx.Stopped();
  }
  if (ahead.page.fromCache) {
    ahead.chapter = FetchExportChapter(gated, site, request, entry, std::move(ahead.page));
    // The page was moved from, so it is reset; `fetched` stays false and only `chapter` counts.
    ahead.page = {};
    ahead.stopped = ctx.Stopped();
    return ahead;
  }
  ahead.fetched = true;
  ahead.stopped = ahead.page.stopped;
  return ahead;
}

ExportChapter TakeExportChapter(HarvestContext& ctx, const Site& site, const ExportRequest& request, int entry,
                                FetchedAhead ahead) {
  // Must come before the `fetched` test: a cached chapter also has `fetched` false and would be
  // fetched a second time.
  if (ahead.chapter) return std::move(*ahead.chapter);
  if (!ahead.fetched) return FetchExportChapter(ctx, site, request, entry);
  return FetchExportChapter(ctx, site, request, entry, std::move(ahead.page));
}

}  // namespace qb
