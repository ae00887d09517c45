/*
 * Replays on one thread what another requested: FetchExportPageAhead fills a FetchedAhead, and
 * AheadContext hands its bytes or its error to the first fetch that asks for that address. The
 * body stays raw until then, because the method that asks decides whether it is decoded. The gate
 * is held around requests, not while a chapter is cut.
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
  if (!ExportTextRoutine(site)) return ahead;
  try {
    ahead.url = ExportChapterUrl(ctx.settings(), site, request, entry);
  } catch (const std::exception&) {
    return ahead;  // the caller's fetch meets the same error and handles it
  }
  ahead.cache = LookInChapterCache(ctx, site, ahead.url, {request.bookAddress, request.refresh, {}, {}});
  if (ahead.cache.page) {
    // With fetched false, TakeAhead declines every address, so each request locks the gate itself.
    // The gate must not be held here, since its mutex is not recursive.
    FetchedAhead none;
    AheadContext gated(ctx, gate, site, none);
    ahead.chapter = FetchExportChapter(gated, site, request, entry, std::move(ahead.cache));
    ahead.cache = {};
    ahead.stopped = ctx.Stopped();
    return ahead;
  }
  ahead.fetched = true;
  const auto lock = gate.Lock();
  try {
    ctx.FetchRaw(ahead.url, ahead.body);
  } catch (...) {
    // Kept for TakeAhead to rethrow on the caller's thread.
    ahead.error = std::current_exception();
  }
  ahead.stopped = ctx.Stopped();
  return ahead;
}

bool AheadContext::TakeAhead(const std::string& url) {
  if (served_ || !ahead_.fetched || url != ahead_.url) {
    // From here on Stopped() asks the inner context instead of the recorded value.
    ownRequests_ = true;
    return false;
  }
  // Set before the rethrow, so a retry after a failed request makes a real one.
  served_ = true;
  if (ahead_.error) std::rethrow_exception(ahead_.error);
  return true;
}

void AheadContext::FetchRaw(const std::string& url, std::string& body) {
  if (!TakeAhead(url)) {
    const auto lock = gate_.Lock();
    return inner_.FetchRaw(url, body);
  }
  if (!ahead_.body.empty()) body = std::move(ahead_.body);
}

void AheadContext::FetchPage(const std::string& url, std::string& page) {
  if (!TakeAhead(url)) {
    const auto lock = gate_.Lock();
    return inner_.FetchPage(url, page);
  }
  // As FetchSitePage decodes what the client got.
  if (ahead_.body.empty()) return;
  page = site_.driver->sendsUtf8 ? DecodeUtf8Page(ahead_.body) : std::move(ahead_.body);
}

bool AheadContext::SaveUrlToFile(const std::string& url, const std::string& gbkFile) {
  bool served = false;
  try {
    served = TakeAhead(url);
  } catch (const std::exception&) {
    RemoveFile(gbkFile);  // a download that failed leaves no file
    return false;
  }
  if (!served) {
    const auto lock = gate_.Lock();
    return inner_.SaveUrlToFile(url, gbkFile);
  }
  // If the old file cannot be removed, nothing is written and the result is false.
  return RemoveFile(gbkFile) && WriteFileAtomic(RealPath(gbkFile), ahead_.body);
}

}  // namespace qb
