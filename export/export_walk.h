// The walk over a book's exported entries that every format's writer runs
// on: the chapters are requested ahead (fetch_ahead.h, with
// fetch.concurrency slots) and cut ahead, each on a thread of its own, and
// handed to the writer in book order; the walk counts what was written and what
// failed, reports each chapter with the rate so far (export_rate.h), and
// looks at Cancel before each entry.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "export/export_chapter.h"

namespace qb {

class HarvestContext;
struct Site;

// What a writer made of one chapter.
struct ChapterWritten {
  enum class End { Written, Stopped, Failed };
  End end = End::Written;
  bool failed = false;  // written with a failure text in place of the chapter
  std::string error;    // for Failed: what could not be written (GBK)

  static ChapterWritten Stopped() { return {End::Stopped, false, {}}; }
  static ChapterWritten Failed(std::string what) { return {End::Failed, false, std::move(what)}; }
};

// Gets entry `entry` as fetched and cut (export_chapter.h), and `fetch`, the
// context under the export's fetch gate that anything else it needs (its
// pictures) is fetched through.
using ChapterWriter = std::function<ChapterWritten(int entry, ExportChapter& chapter, HarvestContext& fetch)>;

// Walks `entries` (in that order): stops before an entry once `stop` (may be
// null) is set, and when the requests end (a stop of ctx) or a writer says
// Stopped; ends Failed at the first chapter a writer could not write, with
// its error. `result` gets the end, the chapters written and the failed
// entries; `progress` (may be empty) is called after each written chapter,
// with `done` counting from 1 up to entries.size().
void WalkExportChapters(HarvestContext& ctx, const Site& site, const ExportRequest& request,
                        const std::vector<int>& entries, const ChapterWriter& write, const ExportProgress& progress,
                        const std::atomic<bool>* stop, ExportResult& result);

}  // namespace qb
