// The shared step of every chapter fetch, for the reader, the read-ahead,
// every export and quillbay-cli alike: chapter cache → the site's declared
// request (through the context, which applies caps, deadline, retries and
// pace) → the bad-chapter check → the site's pure cutter. The site only
// declares its ChapterStage (site_driver.h); nothing here runs a site routine
// that fetches by itself.
//
// The step comes in two halves, so that an export's look-ahead thread can
// make the request (FetchChapterPage) and the caller's thread cut what came
// (FetchChapter with `fetched`).
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harvest/chapter_entry.h"
#include "harvest/harvest.h"

namespace qb {

struct ChapterStage;
struct Site;

// The bytes of one entry's page, as the first half of the step got them.
struct FetchedPage {
  std::optional<std::string> bytes;  // as they came, from the network or the cache; nullopt: it did not arrive
  bool fromCache = false;            // no request was made
  bool stopped = false;              // the context was stopped when the request ended
  std::exception_ptr error;          // a fault other than a failed fetch, rethrown by the second half
};

struct ChapterFetchOptions {
  std::string bookAddress;  // the book's address as the catalogue stores it (names its cache folder)
  bool refresh = false;     // take no cached page: fetch it again (the new page replaces the entry)
  // The page fetched already (an export's look-ahead); nullopt: fetched here.
  std::optional<FetchedPage> fetched;
};

struct ChapterFetch {
  ChapterText text;
  bool bad = false;        // the page arrived but is no chapter: `text` is the site's text for a failed fetch
  bool fromCache = false;  // the page came from the cache, without a request
  std::string reason;      // for a bad chapter: why (UTF-8)
};

// The request `stage` declares for `entry`.
PageRequest ChapterStageRequest(const Settings& settings, const ChapterStage& stage, const ChapterRequest& entry);

// One page of a chapter split over several, as the step keeps them together.
struct ChapterPagePart {
  std::string_view address;
  std::string_view bytes;
};
// The pages in an entry's bytes as the step got them (FetchedPage::bytes, a
// cached page): those of a chapter split over several
// (ChapterStage::nextPage), in their order, or the bytes whole as the one
// page at `firstAddress`. Bytes cut short give the pages whole up to there.
std::vector<ChapterPagePart> ChapterPages(std::string_view bytes, std::string_view firstAddress);

// The first half: with cache.chapters on (and no `refresh`) a good cached page
// is taken without a request; otherwise the declared request is made through
// ctx, and for a chapter split over several pages the pages that follow
// (ChapterStage::nextPage, with the site's block-page check). A failed fetch
// (FetchError) of the first page gives no bytes; other errors go to the caller.
FetchedPage FetchChapterPage(HarvestContext& ctx, const Site& site, const ChapterStage& stage,
                             const ChapterRequest& entry, const ChapterFetchOptions& options);

// The whole step for `entry` (the second half on `options.fetched` when it is
// there). A page that arrived is decoded and cut. A page that the rules of
// chapter.min-chars and chapter.block-phrases find bad gives the stage's text
// for a failed fetch and is not kept; a good one is kept in the cache. A
// cached page found bad is dropped and fetched once more. A book's own entry
// (the introduction that some sites show as entry 0) is judged by the block
// phrases alone.
ChapterFetch FetchChapter(HarvestContext& ctx, const Site& site, const ChapterRequest& entry, const ChapterStage& stage,
                          const ChapterFetchOptions& options);

// Held while a context fetches, when two threads share it.
class FetchGate final {
 public:
  std::unique_lock<std::mutex> Lock() { return std::unique_lock(mutex_); }

 private:
  std::mutex mutex_;
};

// The caller's context with every fetch made under `gate`, so that a thread
// beside it (an export's look-ahead) never fetches through it at the same
// time. Everything else passes through untouched.
class GatedContext final : public ForwardingContext {
 public:
  GatedContext(HarvestContext& inner, FetchGate& gate) : ForwardingContext(inner), gate_(gate) {}

  void Fetch(const PageRequest& request, std::string& body) override {
    const auto lock = gate_.Lock();
    inner_.Fetch(request, body);
  }
  void FetchPage(const std::string& url, std::string& page) override {
    const auto lock = gate_.Lock();
    inner_.FetchPage(url, page);
  }
  void FetchRaw(const std::string& url, std::string& body) override {
    const auto lock = gate_.Lock();
    inner_.FetchRaw(url, body);
  }
  [[nodiscard]] bool SaveUrlToFile(const std::string& url, const std::string& gbkFile) override {
    const auto lock = gate_.Lock();
    return inner_.SaveUrlToFile(url, gbkFile);
  }

 private:
  FetchGate& gate_;
};

}  // namespace qb

namespace qb {

// The entry `request.index` as the reader fetches it (its address resolved
// against the book's contents page); nullopt when there is no such entry.
std::optional<ChapterRequest> ReaderChapterRequest(const Settings& settings, const Site& site,
                                                   const ChapterPageRequest& request);

// The read-ahead of one entry: fetched into the chapter cache as the reader
// would fetch it. Does nothing when the entry is cached already or
// cache.chapters is off; true when the entry is in the cache afterwards.
bool ReadAheadChapter(HarvestContext& ctx, const Site& site, const ChapterPageRequest& request);
// The same two for the entry `index` of the request's book instead of its own.
std::optional<ChapterRequest> ReaderChapterRequest(const Settings& settings, const Site& site,
                                                   const ChapterPageRequest& request, int index);
bool ReadAheadChapter(HarvestContext& ctx, const Site& site, const ChapterPageRequest& request, int index);

}  // namespace qb
