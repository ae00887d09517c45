// The fetch of one chapter's text, shared by the reader, the read-ahead and
// every export: the site's routine runs as before, with the chapter cache and
// the bad-chapter check around it where the settings switch them on. With
// both off the routine runs on the caller's context untouched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "harvest/chapter_page.h"

namespace qb {

class HarvestContext;
struct Site;

using ChapterTextFn = ChapterText (*)(HarvestContext& ctx, const ChapterRequest& request);

// What a look in the chapter cache found, when the caller looked already (an
// export's look-ahead does, beside the requests it makes): `page` is the
// entry's page, nullopt when the cache holds none that is sound.
struct CacheLook {
  bool looked = false;
  std::optional<std::string> page;
};

struct ChapterFetchOptions {
  std::string bookAddress;  // the book's address as the catalogue stores it (names its cache folder)
  bool refresh = false;     // take no cached page: fetch it again (the new page replaces the entry)
  // Where the site's routine may put its scratch files instead of AppDir +
  // "tmp\\" (the read-ahead, which runs while the reader uses those files);
  // empty: AppDir.
  std::string scratchAppDir;
  CacheLook cache;  // looked: FetchChapter does not look again
};

struct ChapterFetch {
  ChapterText text;
  bool bad = false;        // the page arrived but is no chapter: `text` is the site's text for a failed fetch
  bool fromCache = false;  // the page came from the cache, without a request
  std::string reason;      // for a bad chapter: why (UTF-8)
};

// Runs `text` (the site's routine) for `request` through ctx. With
// cache.chapters on, a good cached page is served without a request (unless
// `refresh`), and a page that arrives and is good is kept. A page that the
// rules of chapter.min-chars and chapter.block-phrases find bad is given the
// result the routine gives when the fetch fails, and is not kept. A book's own
// entry (the introduction that some sites show as entry 0) is judged by the
// block phrases alone.
ChapterFetch FetchChapter(HarvestContext& ctx, const Site& site, const ChapterRequest& request, ChapterTextFn text,
                          const ChapterFetchOptions& options);

// The look in the chapter cache that FetchChapter makes for `url` (none when
// the cache is off or `options` asks for a refresh). A damaged entry goes, as
// there.
CacheLook LookInChapterCache(HarvestContext& ctx, const Site& site, const std::string& url,
                             const ChapterFetchOptions& options);

}  // namespace qb

namespace qb {

// The entry `request.index` as the reader fetches it (its address resolved
// against the book's contents page); nullopt when there is no such entry.
std::optional<ChapterRequest> ReaderChapterRequest(const Settings& settings, const Site& site,
                                                   const ChapterPageRequest& request);

// The read-ahead of one entry: fetched into the chapter cache as the reader
// would fetch it, with the site's scratch files under `scratchAppDir`. Does
// nothing when the entry is cached already or cache.chapters is off; true
// when the entry is in the cache afterwards.
bool ReadAheadChapter(HarvestContext& ctx, const Site& site, const ChapterPageRequest& request,
                      const std::string& scratchAppDir);

}  // namespace qb
