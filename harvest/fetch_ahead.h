// The look-ahead of an export split in two: the look-ahead thread only makes
// each chapter's request (FetchExportPageAhead), and the caller's thread cuts
// the page it got, composes and writes it, through an AheadContext that serves
// the page fetched ahead. The thread that fetches then does nothing else, so
// the export takes about as long as its requests alone. A chapter that the
// chapter cache holds needs no request: the look-ahead thread reads and cuts
// it whole, so that a cached book is shared out between the two threads too.
//
// Every fetch through the caller's context, of the book's chapters or of
// anything else (pictures, a chapter fetched again), goes through the same
// FetchGate as the look-ahead's, so the harvest context is never fetched
// through by two threads at once.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harvest/ahead.h"
#include "harvest/chapter_fetch.h"
#include "harvest/export_book.h"
#include "harvest/harvest.h"

namespace qb {

// Held while the context fetches.
class FetchGate final {
 public:
  std::unique_lock<std::mutex> Lock() { return std::unique_lock(mutex_); }

 private:
  std::mutex mutex_;
};

// The request of one export entry, made ahead.
struct FetchedAhead {
  std::string url;       // the chapter's address, as FetchExportChapter resolves it
  // The chapter fetched and cut here, when the chapter cache held it.
  std::optional<ExportChapter> chapter;
  CacheLook cache;       // the look in the chapter cache, made here so that the caller need not
  bool fetched = false;  // false: no request was made (the cache held it, or the site has no chapter text)
  std::string body;      // the bytes as they came
  std::exception_ptr error;  // what the request threw
  bool stopped = false;      // the context was stopped when the request ended
};

// How many chapters an export requests ahead of the one it writes: export.ahead
// where the context may be used beside its caller, else none (each chapter is
// requested when it is written).
std::size_t ExportAhead(const HarvestContext& ctx);

// Makes the request that FetchExportChapter makes for `entry` through ctx (the
// raw bytes of its address). A chapter the cache holds is fetched and cut
// whole instead (its requests, if the cached page proves bad, through the
// gate); the look in the cache goes along for FetchExportChapter.
FetchedAhead FetchExportPageAhead(HarvestContext& ctx, FetchGate& gate, const Site& site, const ExportRequest& request,
                                  int entry);

// A harvest context for the caller's thread: the first request of the
// fetched-ahead address, whether as a page, raw bytes or a file, is served from
// it; every other request goes to `inner` through the gate. Until it has made
// a request of its own the context reports the stop as it was when the request
// ahead ended, as an export in turn would have seen it. With nothing fetched
// ahead it hands every request to `inner` through the gate.
class AheadContext final : public HarvestContext {
 public:
  AheadContext(HarvestContext& inner, FetchGate& gate, const Site& site, FetchedAhead& ahead)
      : inner_(inner), gate_(gate), site_(site), ahead_(ahead) {}

  void FetchPage(const std::string& url, std::string& page) override;
  void FetchRaw(const std::string& url, std::string& body) override;
  [[nodiscard]] bool SaveUrlToFile(const std::string& url, const std::string& gbkFile) override;

  void SetBarMax(int max) override { inner_.SetBarMax(max); }
  void SetBarPosition(int position) override { inner_.SetBarPosition(position); }
  void StepBar(int by) override { inner_.StepBar(by); }
  void OnStatus(const HarvestStatus& status) override { inner_.OnStatus(status); }
  bool Stopped() const override { return ownRequests_ || !ahead_.fetched ? inner_.Stopped() : ahead_.stopped; }
  const Settings& settings() const override { return inner_.settings(); }
  const std::string& appDir() const override { return inner_.appDir(); }
  bool AllowsWorkBeside() const override { return inner_.AllowsWorkBeside(); }

 private:
  // True (once) when `url` is the address fetched ahead; its error is thrown here.
  bool TakeAhead(const std::string& url);

  HarvestContext& inner_;
  FetchGate& gate_;
  const Site& site_;
  FetchedAhead& ahead_;
  bool served_ = false;
  bool ownRequests_ = false;
};

// The requests of an export's entries, in their order, made ahead as far as
// ExportAhead allows, and the gate that every fetch of the export goes
// through. `stopped` is looked at before each request; a request that ends
// stopped ends them (Take gives nothing from there on).
class ExportRequests final {
 public:
  ExportRequests(HarvestContext& ctx, const Site& site, const ExportRequest& request, std::vector<int> entries,
                 std::function<bool()> stopped)
      : ahead_(
            [this, &ctx, &site, &request](int n) -> std::optional<FetchedAhead> {
              FetchedAhead ahead = FetchExportPageAhead(ctx, gate_, site, request, n);
              if (ahead.stopped) return std::nullopt;
              return ahead;
            },
            std::move(stopped), std::move(entries), ExportAhead(ctx)) {}

  std::optional<FetchedAhead> Take() { return ahead_.Take(); }
  FetchGate& gate() { return gate_; }

 private:
  FetchGate gate_;
  Ahead<FetchedAhead> ahead_;  // after the gate, which its thread uses
};

}  // namespace qb
