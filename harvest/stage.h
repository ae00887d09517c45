// The shared step of every stage but the chapter's (which has its cache and
// its bad-chapter check, chapter_fetch.h): a stage's declared request through
// the context (which applies caps, deadline, retries and pace) → the site's
// block-page check → the page for the stage's pure cutter. Used by the
// categories, the book lists, the contents, the introductions and the search,
// for the window, quillbay-cli, the watch list and the benchmarks alike.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harvest/harvest.h"
#include "harvest/site_driver.h"

namespace qb {

// A plain GET of an address, for a stage that declares nothing more.
PageRequest GetPage(std::string url);

// Makes the request through ctx into `page`: a site's plain GET as a page of
// the site (FetchPage, decoded as the site sends), anything else, or every
// request of a site that declares its requests, as declared (Fetch, decoded
// by its encoding). A page the site's check finds a block page counts as a
// failed fetch. Throws FetchError when the page did not arrive.
void FetchStagePage(HarvestContext& ctx, const Site& site, const PageRequest& request, StagePage& page);

// The same; false when the fetch failed or the harvest was stopped meanwhile.
bool TryFetchStagePage(HarvestContext& ctx, const Site& site, const PageRequest& request, StagePage& page);

// TryFetchStagePage, where `meanwhile` runs exactly once: while the answer
// is awaited where the context can (HarvestContext::FetchWhile), else
// before the request, or, where no request went out, before this returns.
bool TryFetchStagePageWhile(HarvestContext& ctx, const Site& site, const PageRequest& request, StagePage& page,
                            std::function<void()> meanwhile);

// Downloads `url` into AppDir + "tmp\\" + `file` (the folder made when
// missing) and reads it back with its line breaks made CR LF; nullopt when no
// file is there afterwards. `keep`: the file stays (the reader's page file).
std::optional<std::string> DownloadStagePage(HarvestContext& ctx, const std::string& url, const std::string& file,
                                             bool keep);

// Several pages of one site fetched at once, each over a fetch slot of the
// context (HarvestContext::NewFetchSlot), so that the host's pace and its
// limit of requests in flight hold across them. Made only with
// fetch.concurrency above 1 and a context that splits; otherwise null.
class StagePagesAtOnce final {
 public:
  static std::unique_ptr<StagePagesAtOnce> Make(HarvestContext& ctx);
  ~StagePagesAtOnce();

  // How many pages it fetches at once.
  size_t width() const { return slots_.size(); }

  struct Got {
    std::optional<StagePage> page;  // nullopt: it did not arrive (or the harvest was stopped)
    std::exception_ptr error;       // a fault other than a failed fetch
  };
  // The pages, in the order asked (at most width() of them).
  std::vector<Got> Fetch(const Site& site, const std::vector<PageRequest>& requests);

 private:
  StagePagesAtOnce() = default;
  std::vector<std::unique_ptr<HarvestContext::FetchSlot>> slots_;
};

}  // namespace qb
