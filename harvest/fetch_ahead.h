// The look-ahead of an export split in two: the look-ahead thread only makes
// each chapter's request (FetchExportPageAhead), and the caller's thread cuts
// the page it got, composes and writes it, through an AheadContext that serves
// the page fetched ahead. The thread that fetches then does nothing else, so
// the export takes about as long as its requests alone.
//
// Every fetch through the caller's context, of the book's chapters or of
// anything else (pictures, a chapter fetched again), goes through the same
// FetchGate as the look-ahead's, so the harvest context is never fetched
// through by two threads at once.
#pragma once

#include <exception>
#include <mutex>
#include <string>

#include "harvest/harvest.h"

namespace qb {

struct ExportRequest;
struct Site;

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
  bool fetched = false;  // false: nothing was fetched (the chapter cache serves it, or the site has no chapter text)
  std::string body;      // the bytes as they came
  std::exception_ptr error;  // what the request threw
  bool stopped = false;      // the context was stopped when the request ended
};

// Makes the request that FetchExportChapter makes for `entry` through ctx (the
// raw bytes of its address), unless the chapter cache holds the chapter.
FetchedAhead FetchExportPageAhead(HarvestContext& ctx, FetchGate& gate, const Site& site, const ExportRequest& request,
                                  int entry);

// A harvest context for the caller's thread: the first request of the
// fetched-ahead address, whether as a page, raw bytes or a file, is served from
// it; every other request goes to `inner` through the gate. Until it has made
// a request of its own the context reports the stop as it was when the request
// ahead ended, as an export in turn would have seen it.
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
  bool Stopped() const override { return ownRequests_ ? inner_.Stopped() : ahead_.stopped; }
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

}  // namespace qb
