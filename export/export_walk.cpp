#include "export/export_walk.h"

#include <chrono>
#include <optional>
#include <utility>

#include "base/script.h"
#include "export/export_rate.h"
#include "export/fetch_ahead.h"
#include "harvest/chapter_borrow.h"
#include "harvest/harvest.h"

namespace qb {
namespace {

long long SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A chapter that failed on the book's own site, taken from another source
// of the book when the request has them: its text with the note above it,
// and a line in the list of borrowed chapters. Gives the source's name (GBK),
// empty when nothing was borrowed.
std::string BorrowFailed(HarvestContext& ctx, const ExportRequest& request, int n, const std::atomic<bool>* stop,
                         ExportChapter& chapter, ExportResult& result) {
  if (!request.borrower || chapter.stopped || ctx.Stopped() || (stop && stop->load())) return {};
  if (chapter.cut.kind != ChapterText::Kind::Failure && chapter.cut.kind != ChapterText::Kind::Blank) return {};
  std::optional<BorrowedChapter> borrowed = request.borrower->Borrow(request.chapters, n, stop ? stop : ctx.StopFlag());
  if (!borrowed || ctx.Stopped() || (stop && stop->load())) return {};
  chapter.url = borrowed->url;
  chapter.cut = {ChapterText::Kind::Text, ConvertScriptGbk(TextWithBorrowedNote(*borrowed), request.script), true};
  result.borrowed.push_back(
      BorrowedEntry{n, request.chapters.names[static_cast<size_t>(n)], borrowed->siteName, borrowed->url});
  return borrowed->siteName;
}

}  // namespace

void WalkExportChapters(HarvestContext& ctx, const Site& site, const ExportRequest& request,
                        const std::vector<int>& entries, const ChapterWriter& write, const ExportProgress& progress,
                        const std::atomic<bool>* stop, ExportResult& result) {
  const int total = static_cast<int>(entries.size());
  const auto stopped = [&] { return (stop && stop->load()) || ctx.Stopped(); };
  ExportRate rate;
  result.end = ExportEnd::Finished;
  // The next chapters are requested and cut while this one is written and
  // reported (fetch_ahead.h); a stop meanwhile drops them unwritten.
  ExportRequests fetches(ctx, site, request, entries, stopped);
  int done = 0;
  for (const int n : entries) {
    // Cancel ends the export after the chapter in progress. A stop of the context
    // comes as the end of the requests: the chapters fetched before it may still be written.
    if (stop && stop->load()) {
      result.end = ExportEnd::Stopped;
      return;
    }
    std::optional<ExportChapter> chapter = fetches.Take();
    if (!chapter) {
      result.end = ExportEnd::Stopped;
      return;
    }
    GatedContext chapterCtx(ctx, fetches.gate());
    const std::string borrowedFrom = BorrowFailed(ctx, request, n, stop, *chapter, result);
    ChapterWritten written = write(n, *chapter, chapterCtx);
    if (written.end == ChapterWritten::End::Stopped) {
      result.end = ExportEnd::Stopped;
      return;
    }
    if (written.end == ChapterWritten::End::Failed) {
      result.end = ExportEnd::Failed;
      result.error = std::move(written.error);
      return;
    }
    ++result.chapters;
    if (written.failed) result.failedEntries.push_back(n);
    ++done;
    if (progress) {
      rate.Done(done, total, SteadyMs());
      progress(ExportStep{n, done, total, written.failed, rate.Text(), borrowedFrom});
    }
  }
}

}  // namespace qb
