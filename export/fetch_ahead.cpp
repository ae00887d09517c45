#include "export/fetch_ahead.h"

#include <utility>

#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "export/export_chapter.h"
#include "harvest/chapter_fetch.h"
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
  if (request.borrowOnly.count(entry) > 0) {
    ahead.chapter = ExportChapter{};  // nothing to fetch from the book's own site
    return ahead;
  }
  try {
    ahead.url = ExportChapterUrl(ctx.settings(), site, request, entry);
  } catch (const std::exception&) {
    return ahead;  // the caller's fetch meets the same error and handles it
  }
  GatedContext gated(ctx, gate);
  const ChapterRequest wanted{ahead.url, entry, request.chapters.names[static_cast<size_t>(entry)]};
  try {
    ahead.page = FetchChapterPage(gated, site, stage, wanted, {request.bookAddress, request.refresh, std::nullopt});
  } catch (...) {
    ahead.page.error = std::current_exception();
    ahead.page.stopped = ctx.Stopped();
  }
  if (ahead.page.fromCache) {
    ahead.chapter = FetchExportChapter(gated, site, request, entry, std::move(ahead.page));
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
  if (ahead.chapter) return std::move(*ahead.chapter);
  if (!ahead.fetched) return FetchExportChapter(ctx, site, request, entry);
  return FetchExportChapter(ctx, site, request, entry, std::move(ahead.page));
}

namespace {

// How often a chapter that its host refused is tried again before it counts
// as failed.
constexpr int kRefusedAgain = 8;

// A failed fetch that the host refused (HTTP 429 or 503): the host asks for a
// slower pace, and the chapter is worth asking for again once it has one.
bool Refused(std::string_view message) {
  return message.find(": HTTP error 429") != std::string_view::npos ||
         message.find(": HTTP error 503") != std::string_view::npos;
}

// Passes a slot's fetches on and notes whether the last that failed was refused.
class RefusalWatch final : public ForwardingContext {
 public:
  explicit RefusalWatch(HarvestContext& inner) : ForwardingContext(inner) {}
  void FetchPage(const std::string& url, std::string& page) override {
    Watch([&] { inner_.FetchPage(url, page); });
  }
  void FetchRaw(const std::string& url, std::string& body) override {
    Watch([&] { inner_.FetchRaw(url, body); });
  }
  void Fetch(const PageRequest& request, std::string& body) override {
    Watch([&] { inner_.Fetch(request, body); });
  }
  bool refused() const { return refused_; }

 private:
  template <class Fetch>
  void Watch(Fetch&& fetch) {
    try {
      fetch();
      refused_ = false;
    } catch (const FetchError& e) {
      refused_ = Refused(e.what());
      throw;
    }
  }
  bool refused_ = false;
};

}  // namespace

ExportRequests::ExportRequests(HarvestContext& ctx, const Site& site, const ExportRequest& request,
                               std::vector<int> entries, std::function<bool()> stopped) {
  const std::size_t ahead = ExportAhead(ctx);
  const int concurrency = ReadFetchTuning(ctx.settings()).concurrency;
  std::vector<Ahead<FetchedAhead>::Build> builders;
  if (ahead > 0 && concurrency > 1 && entries.size() > 1) {
    for (int i = 0; i < concurrency; ++i) {
      auto slot = std::make_unique<Slot>();
      slot->slot = ctx.NewFetchSlot(concurrency);
      if (!slot->slot) break;
      slots_.push_back(std::move(slot));
    }
    if (slots_.size() < 2) slots_.clear();
  }
  for (const auto& slot : slots_) {
    Slot* s = slot.get();
    builders.push_back([s, &site, &request](int n) -> std::optional<FetchedAhead> {
      // A chapter whose retries ran out while the host refused (a burst of
      // 429s before the pace slowed) is asked for again through the same
      // slot, which waits for the host's slower pace; the other slots go on.
      for (int round = 0;; ++round) {
        RefusalWatch watch(s->slot->context());
        FetchedAhead fetched = FetchExportPageAhead(watch, s->gate, site, request, n);
        if (fetched.stopped) return std::nullopt;
        const bool refused = fetched.fetched && !fetched.page.bytes && !fetched.page.error && watch.refused();
        if (!refused || round >= kRefusedAgain || watch.Stopped()) return fetched;
      }
    });
  }
  if (builders.empty()) {
    builders.push_back([this, &ctx, &site, &request](int n) -> std::optional<FetchedAhead> {
      FetchedAhead fetched = FetchExportPageAhead(ctx, gate_, site, request, n);
      if (fetched.stopped) return std::nullopt;
      return fetched;
    });
  }
  // With slots, no more than the look-ahead may be in flight; at least one request per slot.
  const std::size_t limit = slots_.empty() ? ahead : std::max(ahead, slots_.size());
  ahead_ = std::make_unique<Ahead<FetchedAhead>>(std::move(builders), std::move(stopped), entries, limit);
  // Each page is cut as it comes, while the caller writes the one before. A
  // stop ends the requests, which end the cuts: what was requested before it
  // is still cut.
  cuts_ = std::make_unique<Ahead<ExportChapter>>(
      [this, &ctx, &site, &request](int n) -> std::optional<ExportChapter> {
        std::optional<FetchedAhead> fetched = ahead_->Take();
        if (!fetched) return std::nullopt;
        GatedContext gated(ctx, gate_);
        return TakeExportChapter(gated, site, request, n, std::move(*fetched));
      },
      [] { return false; }, std::move(entries), ahead);
}

ExportRequests::~ExportRequests() {
  // What is still in flight is dropped: end its transfers rather than wait for them.
  for (const auto& slot : slots_) slot->slot->Abort();
  cuts_.reset();  // its thread may wait for a request still in flight, which ends
  ahead_.reset();
}

}  // namespace qb
