/*
 * Fetches pages through a HarvestContext and turns the outcome into something a stage can test.
 * FetchStagePageWhile does the work behind the other fetch functions: it picks the route to the
 * context, then runs the site's block-page check, which throws FetchError on a hit. The Try forms
 * turn that error alone into false and let other exceptions pass. StagePagesAtOnce runs the same
 * Try fetch on several threads, pairing request i with slot i and result i, so no two threads
 * write the same element.
 */
#include "harvest/stage.h"

#include <exception>
#include <future>
#include <system_error>
#include <utility>

#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "base/textfile.h"

namespace qb {
namespace {

// FetchPage is handed the address alone, so a request carrying a body, headers, a gap or a
// per-host limit would lose them on that route.
bool PlainGet(const PageRequest& request) {
  return request.method == "GET" && request.body.empty() && request.headers.empty() && request.gapMs == 0 &&
         request.perHost == 0;
}

}  // namespace

PageRequest GetPage(std::string url) {
  PageRequest request;
  request.url = std::move(url);
  return request;
}

namespace {

void FetchStagePageWhile(HarvestContext& ctx, const Site& site, const PageRequest& request, StagePage& page,
                         std::function<void()>* meanwhile) {
  page.bytes.clear();
  page.address = request.url;
  page.contentType.clear();
  const SiteDriver& driver = *site.driver;
  if (!driver.declaredRequests && PlainGet(request)) {
    // The caller's function is emptied before it runs, so TryFetchStagePageWhile finds nothing
    // left and cannot run it a second time, even when it throws.
    if (meanwhile && *meanwhile) std::exchange(*meanwhile, nullptr)();  // nothing to await it in
    ctx.FetchPage(request.url, page.bytes);
  } else {
    if (meanwhile)
      ctx.FetchWhile(request, page.bytes, *meanwhile);
    else
      ctx.Fetch(request, page.bytes);
    page.contentType = ctx.LastContentType();
    if (request.encoding == PageEncoding::Utf8 && !page.bytes.empty()) page.bytes = DecodeUtf8Page(page.bytes);
  }
  // Runs last because the check gets the whole page, with content type and decoding already
  // settled.
  if (driver.blockReason) {
    if (const auto why = driver.blockReason(page)) throw FetchError(request.url + ": a block page (" + *why + ")");
  }
}

}  // namespace

void FetchStagePage(HarvestContext& ctx, const Site& site, const PageRequest& request, StagePage& page) {
  FetchStagePageWhile(ctx, site, request, page, nullptr);
}

bool TryFetchStagePageWhile(HarvestContext& ctx, const Site& site, const PageRequest& request, StagePage& page,
                            std::function<void()> meanwhile) {
  // What was not run while the answer was awaited runs now, also when the fetch failed.
  const auto rest = [&meanwhile] {
    if (meanwhile) std::exchange(meanwhile, nullptr)();
  };
  try {
    FetchStagePageWhile(ctx, site, request, page, &meanwhile);
  } catch (const FetchError&) {
    page.bytes.clear();
    rest();
    return false;
  } catch (...) {
    rest();
    throw;
  }
  rest();
  // A page that arrived still counts as false once the harvest is stopped; its bytes are not
  // cleared then.
  return !ctx.Stopped();
}

bool TryFetchStagePage(HarvestContext& ctx, const Site& site, const PageRequest& request, StagePage& page) {
  try {
    FetchStagePage(ctx, site, request, page);
  } catch (const FetchError&) {
    page.bytes.clear();
    return false;
  }
  return !ctx.Stopped();
}

std::optional<std::string> DownloadStagePage(HarvestContext& ctx, const std::string& url, const std::string& file,
                                             bool keep) {
  const std::string folder = ctx.appDir() + "tmp\\";
  const std::string path = folder + file;
  EnsureFolder(folder);
  // A file left from an earlier download would otherwise pass the IsFile test below as this one's
  // result.
  RemoveFile(path);
  try {
    // A download that fails leaves no file, which is looked at below.
    static_cast<void>(ctx.SaveUrlToFile(url, path));
  } catch (const std::exception&) {
    // A download that fails by an error is a failed download like any other.
  }
  std::optional<std::string> bytes;
  if (IsFile(path)) bytes = ReadFileBytes(RealPath(path));
  if (!keep) RemoveFile(path);
  if (!bytes) return std::nullopt;
  return WithCrLfBreaks(*bytes);
}

std::unique_ptr<StagePagesAtOnce> StagePagesAtOnce::Make(HarvestContext& ctx) {
  const int concurrency = ReadFetchTuning(ctx.settings()).concurrency;
  if (concurrency < 2) return nullptr;
  std::unique_ptr<StagePagesAtOnce> made(new StagePagesAtOnce());
  for (int i = 0; i < concurrency; ++i) {
    std::unique_ptr<HarvestContext::FetchSlot> slot = ctx.NewFetchSlot(concurrency);
    if (!slot) break;
    made->slots_.push_back(std::move(slot));
  }
  // Fewer slots than asked for are accepted down to two: with concurrency 4 and the third slot
  // refused, the width is 2.
  if (made->slots_.size() < 2) return nullptr;
  return made;
}

StagePagesAtOnce::~StagePagesAtOnce() = default;

std::vector<StagePagesAtOnce::Got> StagePagesAtOnce::Fetch(const Site& site, const std::vector<PageRequest>& requests) {
  std::vector<Got> got(requests.size());
  std::vector<std::future<void>> running;
  running.reserve(requests.size());
  const auto fetch = [this, &site, &requests, &got](size_t i) {
    try {
      StagePage page;
      if (TryFetchStagePage(slots_[i]->context(), site, requests[i], page)) got[i].page = std::move(page);
    } catch (...) {
      got[i].error = std::current_exception();
    }
  };
  std::vector<size_t> here;  // requests no thread could be had for: fetched on this one afterwards
  // Requests past the slot count are not fetched: with 5 requests and 3 slots, results 3 and 4
  // keep neither page nor error.
  for (size_t i = 0; i < requests.size() && i < slots_.size(); ++i) {
    try {
      running.push_back(std::async(std::launch::async, fetch, i));
    } catch (const std::system_error&) {
      here.push_back(i);
    }
  }
  // The tasks hold references to locals of this call, so all must end before it returns; wait is
  // enough, as each stores its own exception in its result.
  for (std::future<void>& f : running) f.wait();
  for (size_t i : here) fetch(i);
  return got;
}

}  // namespace qb
