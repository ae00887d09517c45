// The look-ahead of an export split in three: the look-ahead thread only
// makes each chapter's declared request (the first half of the shared step,
// chapter_fetch.h), a second thread cuts the bytes that came with the site's
// pure cutter, and the caller's thread composes and writes the page. The
// thread that fetches then does nothing else, so the export takes about as
// long as its requests alone, and neither the cut nor the writes hold up the
// other. A chapter that the chapter cache holds needs no request: the
// look-ahead thread reads and cuts it whole, so that a cached book is shared
// out between the threads too.
//
// Every fetch through the caller's context, of the book's chapters or of
// anything else (pictures, a chapter fetched again), goes through the same
// FetchGate as the look-ahead's (GatedContext), so the harvest context is
// never fetched through by two threads at once.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "export/export_chapter.h"
#include "harvest/ahead.h"
#include "harvest/chapter_fetch.h"
#include "harvest/harvest.h"

namespace qb {

// The request of one export entry, made ahead.
struct FetchedAhead {
  std::string url;  // the chapter's address, as FetchExportChapter resolves it
  // The chapter fetched and cut here, when the chapter cache held it.
  std::optional<ExportChapter> chapter;
  bool fetched = false;  // false: no request was made (the cache held it, or the site has no chapter stage)
  FetchedPage page;      // the page's bytes as the request got them, for the caller to cut
  bool stopped = false;  // the context was stopped when the request ended
};

// How many chapters an export requests ahead of the one it writes: export.ahead
// where the context may be used beside its caller, else none (each chapter is
// requested when it is written).
std::size_t ExportAhead(const HarvestContext& ctx);

// The first half of the shared step (FetchChapterPage) for `entry`, through
// ctx under the gate: the declared request of its page. A chapter the cache
// holds is cut here whole instead (its requests, if the cached page proves
// bad, under the gate).
FetchedAhead FetchExportPageAhead(HarvestContext& ctx, FetchGate& gate, const Site& site, const ExportRequest& request,
                                  int entry);

// The entry made of what was fetched ahead for it: cut on the caller's
// thread from the bytes that came (ctx: the caller's context under the gate).
ExportChapter TakeExportChapter(HarvestContext& ctx, const Site& site, const ExportRequest& request, int entry,
                                FetchedAhead ahead);

// The chapters of an export's entries, in their order, requested and cut
// ahead as far as ExportAhead allows (each on a thread of its own; where the
// context allows no work beside the caller, both in turn when a chapter is
// taken), and the gate that every fetch of the export goes through.
// `stopped` is looked at before each request; a request that ends stopped
// ends them (Take gives nothing from there on). A chapter requested before
// the stop is still cut and handed out.
//
// With fetch.concurrency above 1 (and a context that can be split), that
// many fetch slots (HarvestContext::NewFetchSlot) make the requests at once,
// each through a client of its own; Take still gives them in entry order.
class ExportRequests final {
 public:
  ExportRequests(HarvestContext& ctx, const Site& site, const ExportRequest& request, std::vector<int> entries,
                 std::function<bool()> stopped);
  ~ExportRequests();
  ExportRequests(const ExportRequests&) = delete;
  ExportRequests& operator=(const ExportRequests&) = delete;

  // The next entry's chapter as TakeExportChapter makes it (its cut through
  // the caller's context under the gate); nothing once the requests ended.
  // What fetching or cutting it threw is thrown here.
  std::optional<ExportChapter> Take() { return cuts_->Take(); }
  FetchGate& gate() { return gate_; }
  // How many requests are made at once (1: one after another).
  std::size_t slots() const { return slots_.empty() ? 1 : slots_.size(); }

 private:
  struct Slot {
    std::unique_ptr<HarvestContext::FetchSlot> slot;
    FetchGate gate;  // FetchExportPageAhead's; the slot's thread alone fetches through it
  };
  FetchGate gate_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::unique_ptr<Ahead<FetchedAhead>> ahead_;  // after the gate and the slots, which its threads use
  std::unique_ptr<Ahead<ExportChapter>> cuts_;  // takes from ahead_: made after it, ended before it
};

}  // namespace qb
