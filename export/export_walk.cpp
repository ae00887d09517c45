#include "export/export_walk.h"

#include <chrono>
#include <optional>
#include <utility>

#include "export/export_rate.h"
#include "export/fetch_ahead.h"
#include "harvest/harvest.h"

namespace qb {
namespace {

long long SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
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
      progress(ExportStep{n, done, total, written.failed, rate.Text()});
    }
  }
}

}  // namespace qb
