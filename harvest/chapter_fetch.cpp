#include "harvest/chapter_fetch.h"

#include <optional>
#include <utility>

#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "harvest/bad_chapter.h"
#include "harvest/chapter_cache.h"
#include "harvest/harvest.h"
#include "harvest/site_driver.h"

namespace qb {
namespace {

// The settings' fetch keys and the bad-chapter rules made of them, read again
// only when the keys change (an export asks for them once a chapter): the
// keys are compared where they stand, and nothing is copied while they stay.
struct ChapterTuning {
  FetchTuning tuning;
  BadChapterRules rules;
};
const ChapterTuning& TuningOf(const Settings& s) {
  struct Memo {
    bool read = false;
    std::string minChars, blockPhrases, cacheChapters, cacheMaxMb;
    ChapterTuning chapter;
  };
  thread_local Memo memo;
  if (!memo.read || memo.minChars != s.chapterMinChars || memo.blockPhrases != s.chapterBlockPhrases ||
      memo.cacheChapters != s.cacheChapters || memo.cacheMaxMb != s.cacheMaxMb) {
    FetchTuning tuning = ReadFetchTuning(s);
    BadChapterRules rules{tuning.minChars, tuning.blockPhrases};
    memo = {true, s.chapterMinChars, s.chapterBlockPhrases, s.cacheChapters, s.cacheMaxMb,
            {std::move(tuning), std::move(rules)}};
  }
  return memo.chapter;
}

const ChapterText& BlankText() {
  static const ChapterText blank{ChapterText::Kind::Blank, {}, false};
  return blank;
}

// The stage's text for a page that did not arrive. One that would show a
// text made of nothing still shows a failure.
ChapterText FailedText(const ChapterStage& stage, const ChapterRequest& entry) {
  return stage.failed ? stage.failed(entry) : BlankText();
}

ChapterText FailedOrConnectText(const ChapterStage& stage, const ChapterRequest& entry) {
  ChapterText failed = FailedText(stage, entry);
  if (failed.kind == ChapterText::Kind::Text) failed = {ChapterText::Kind::Failure, ConnectFailedText(), true};
  return failed;
}

// The declared request through ctx: the bytes, or nullopt for a failed fetch.
std::optional<std::string> MakeRequest(HarvestContext& ctx, const PageRequest& request) {
  std::string body;
  try {
    ctx.Fetch(request, body);
  } catch (const FetchError&) {
    return std::nullopt;
  }
  return body;
}

ChapterText Cut(const ChapterStage& stage, const std::string& bytes, const ChapterRequest& entry,
                const Settings& settings, std::string& decoded) {
  if (stage.encoding == PageEncoding::Utf8) {
    // A chapter of a UTF-8 site keeps its valid text, each malformed sequence
    // marked, so one bad byte costs one character and not the chapter.
    decoded = DecodeUtf8PageMarked(bytes);
    return stage.cut(decoded, entry, settings);
  }
  return stage.cut(bytes, entry, settings);
}

// The stage's request, and the pages that follow where the stage has them.
std::optional<std::string> RequestPages(HarvestContext& ctx, const ChapterStage& stage, const ChapterRequest& entry) {
  std::optional<std::string> bytes = MakeRequest(ctx, ChapterStageRequest(ctx.settings(), stage, entry));
  if (bytes && stage.more && !ctx.Stopped()) stage.more(ctx, entry, *bytes);
  return bytes;
}

}  // namespace

ChapterText ChapterStage::operator()(HarvestContext& ctx, const ChapterRequest& entry) const {
  const std::optional<std::string> bytes = RequestPages(ctx, *this, entry);
  if (ctx.Stopped()) return {ChapterText::Kind::Stopped, {}, false};
  if (!bytes) return FailedText(*this, entry);
  std::string decoded;
  return Cut(*this, *bytes, entry, ctx.settings(), decoded);
}

PageRequest ChapterStageRequest(const Settings& settings, const ChapterStage& stage, const ChapterRequest& entry) {
  if (stage.request) return stage.request(settings, entry);
  PageRequest request;
  request.url = entry.url;
  request.encoding = stage.encoding;
  return request;
}

FetchedPage FetchChapterPage(HarvestContext& ctx, const Site& site, const ChapterStage& stage,
                             const ChapterRequest& entry, const ChapterFetchOptions& options) {
  FetchedPage page;
  const FetchTuning& tuning = TuningOf(ctx.settings()).tuning;
  if (tuning.cacheChapters && tuning.cacheMaxBytes > 0 && !options.refresh) {
    page.bytes = ReadCachedChapter(ChapterCacheFile(ChapterCacheFolder(ctx.appDir(), site, options.bookAddress), entry.url),
                                   entry.url, CachedPageLimit(ctx.settings()));
    if (page.bytes) {
      page.fromCache = true;
      page.stopped = ctx.Stopped();
      return page;
    }
  }
  page.bytes = RequestPages(ctx, stage, entry);
  page.stopped = ctx.Stopped();
  return page;
}

ChapterFetch FetchChapter(HarvestContext& ctx, const Site& site, const ChapterRequest& entry, const ChapterStage& stage,
                          const ChapterFetchOptions& options) {
  const FetchedPage page = options.fetched ? *options.fetched : FetchChapterPage(ctx, site, stage, entry, options);
  if (page.error) std::rethrow_exception(page.error);
  ChapterFetch result;
  result.fromCache = page.fromCache;
  if (page.stopped) {
    result.text = {ChapterText::Kind::Stopped, {}, false};
    return result;
  }
  // No page arrived: the stage's failure text, with nothing to judge or keep.
  if (!page.bytes) {
    result.text = FailedText(stage, entry);
    return result;
  }
  std::string decoded;
  result.text = Cut(stage, *page.bytes, entry, ctx.settings(), decoded);
  // The site's own failure text: nothing to judge or keep.
  if (result.text.kind != ChapterText::Kind::Text) return result;

  const ChapterTuning& chapterTuning = TuningOf(ctx.settings());
  const FetchTuning& tuning = chapterTuning.tuning;
  const bool caching = tuning.cacheChapters && tuning.cacheMaxBytes > 0;
  // A book's own entry (its introduction, which the filter leaves alone) may
  // be short: only block phrases make it bad.
  BadChapterRules rules = chapterTuning.rules;
  if (!result.text.filtered) rules.minChars = 0;
  if (rules.Active()) {
    const std::string_view judged = stage.encoding == PageEncoding::Utf8 ? std::string_view(decoded) : *page.bytes;
    result.reason = BadChapterReason(rules, judged, result.text.text);
  }
  const std::string root = ChapterCacheRoot(ctx.appDir());
  const std::string file = ChapterCacheFile(ChapterCacheFolder(ctx.appDir(), site, options.bookAddress), entry.url);
  if (result.reason.empty()) {
    if (caching && !page.fromCache)
      static_cast<void>(StoreCachedChapter(root, file, entry.url, *page.bytes, tuning.cacheMaxBytes));
    return result;
  }
  if (page.fromCache) {
    // Kept before the rules found it bad: fetch it once more.
    DropCachedChapter(root, file);
    return FetchChapter(ctx, site, entry, stage, {options.bookAddress, true, std::nullopt});
  }
  result.bad = true;
  result.text = FailedOrConnectText(stage, entry);
  return result;
}

}  // namespace qb

namespace qb {

std::optional<ChapterRequest> ReaderChapterRequest(const Settings& settings, const Site& site,
                                                   const ChapterPageRequest& request) {
  return ReaderChapterRequest(settings, site, request, request.index);
}

std::optional<ChapterRequest> ReaderChapterRequest(const Settings& settings, const Site& site,
                                                   const ChapterPageRequest& request, int index) {
  const ListPair& chapters = request.chapters;
  if (index < 0 || static_cast<size_t>(index) >= chapters.addresses.size() ||
      static_cast<size_t>(index) >= chapters.names.size())
    return std::nullopt;
  const SiteDriver& driver = *site.driver;
  const std::string contents = driver.chapterListUrl ? driver.chapterListUrl(settings, request.bookAddress) : "";
  const auto i = static_cast<size_t>(index);
  return ChapterRequest{ResolveChapterAddress(SiteBase(settings, site), contents, chapters.addresses[i]), index,
                        chapters.names[i]};
}

bool ReadAheadChapter(HarvestContext& ctx, const Site& site, const ChapterPageRequest& request) {
  return ReadAheadChapter(ctx, site, request, request.index);
}

bool ReadAheadChapter(HarvestContext& ctx, const Site& site, const ChapterPageRequest& request, int index) {
  const FetchTuning& tuning = TuningOf(ctx.settings()).tuning;
  if (!tuning.cacheChapters || tuning.cacheMaxBytes <= 0 || site.driver->chapterText == nullptr || ctx.Stopped())
    return false;
  const std::optional<ChapterRequest> entry = ReaderChapterRequest(ctx.settings(), site, request, index);
  if (!entry) return false;
  const std::string file = ChapterCacheFile(ChapterCacheFolder(ctx.appDir(), site, request.bookAddress), entry->url);
  if (ReadCachedChapter(file, entry->url, CachedPageLimit(ctx.settings()))) return true;
  try {
    const ChapterFetch fetched = FetchChapter(ctx, site, *entry, site.driver->chapterText, {request.bookAddress});
    return !fetched.bad && !ctx.Stopped() && fetched.text.kind == ChapterText::Kind::Text;
  } catch (const std::exception&) {
    return false;  // the reader fetches it itself when it is asked for
  }
}

}  // namespace qb
