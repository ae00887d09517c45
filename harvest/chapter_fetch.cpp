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

// Passes everything to the caller's context, except the fetches of the
// chapter's own address: those are served from `cached` when there is a page
// there, and otherwise fetched as raw bytes (the same request the caller's
// context makes), which are kept in `arrived` for the check and the cache.
class ChapterContext final : public HarvestContext {
 public:
  ChapterContext(HarvestContext& inner, const Site& site, std::string url, std::optional<std::string> cached,
                 std::string scratchAppDir)
      : inner_(inner),
        site_(site),
        url_(std::move(url)),
        cached_(std::move(cached)),
        appDir_(scratchAppDir.empty() ? inner.appDir() : std::move(scratchAppDir)) {}

  void FetchPage(const std::string& url, std::string& page) override {
    if (url != url_) return inner_.FetchPage(url, page);
    std::string body;
    FetchRaw(url, body);
    if (body.empty()) return;
    page = site_.driver->sendsUtf8 ? DecodeUtf8Page(body) : std::move(body);
    seen_ = page;
  }
  void FetchRaw(const std::string& url, std::string& body) override {
    if (url != url_) return inner_.FetchRaw(url, body);
    std::string bytes;
    if (cached_) {
      bytes = *cached_;
    } else {
      inner_.FetchRaw(url, bytes);
      arrived_ = bytes;
    }
    if (!bytes.empty()) body = std::move(bytes);
  }
  bool SaveUrlToFile(const std::string& url, const std::string& gbkFile) override {
    if (url != url_) return inner_.SaveUrlToFile(url, gbkFile);
    if (!cached_) {
      const bool saved = inner_.SaveUrlToFile(url, gbkFile);
      if (saved) arrived_ = ReadFileBytes(RealPath(gbkFile)).value_or(std::string());
      return saved;
    }
    return !Stopped() && RemoveFile(gbkFile) && WriteFileAtomic(RealPath(gbkFile), *cached_);
  }

  void SetBarMax(int max) override { inner_.SetBarMax(max); }
  void SetBarPosition(int position) override { inner_.SetBarPosition(position); }
  void StepBar(int by) override { inner_.StepBar(by); }
  bool Stopped() const override { return inner_.Stopped(); }
  const Settings& settings() const override { return inner_.settings(); }
  const std::string& appDir() const override { return appDir_; }
  bool AllowsWorkBeside() const override { return inner_.AllowsWorkBeside(); }
  void OnStatus(const HarvestStatus& status) override { inner_.OnStatus(status); }

  // The page's bytes as they came, from the network or the cache; nullopt when none arrived.
  const std::optional<std::string>& arrived() const { return arrived_; }
  const std::optional<std::string>& cached() const { return cached_; }
  // The page as the cutter got it through FetchPage (decoded), when it did.
  const std::optional<std::string>& seen() const { return seen_; }

 private:
  HarvestContext& inner_;
  const Site& site_;
  std::string url_;
  std::optional<std::string> cached_;
  std::optional<std::string> arrived_;
  std::optional<std::string> seen_;
  std::string appDir_;
};

// A context whose fetches of the chapter fail: the site's routine then gives
// what it gives for a chapter that could not be fetched.
class FailedFetchContext final : public HarvestContext {
 public:
  explicit FailedFetchContext(HarvestContext& inner, std::string appDir) : inner_(inner), appDir_(std::move(appDir)) {}
  void FetchPage(const std::string& url, std::string&) override { throw FetchError(url + ": bad chapter"); }
  void FetchRaw(const std::string& url, std::string&) override { throw FetchError(url + ": bad chapter"); }
  bool SaveUrlToFile(const std::string& url, const std::string& gbkFile) override {
    static_cast<void>(url);
    RemoveFile(gbkFile);
    return false;
  }
  void SetBarMax(int) override {}
  void SetBarPosition(int) override {}
  void StepBar(int) override {}
  bool Stopped() const override { return inner_.Stopped(); }
  const Settings& settings() const override { return inner_.settings(); }
  const std::string& appDir() const override { return appDir_; }

 private:
  HarvestContext& inner_;
  std::string appDir_;
};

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

ChapterText FailedText(HarvestContext& ctx, const ChapterRequest& request, ChapterTextFn text,
                       const std::string& appDir) {
  FailedFetchContext failing(ctx, appDir);
  ChapterText failed = text(failing, request);
  // A routine that makes a text of nothing still shows a failure.
  if (failed.kind == ChapterText::Kind::Text) failed = {ChapterText::Kind::Failure, ConnectFailedText(), true};
  return failed;
}

}  // namespace

ChapterFetch FetchChapter(HarvestContext& ctx, const Site& site, const ChapterRequest& request, ChapterTextFn text,
                          const ChapterFetchOptions& options) {
  ChapterFetch result;
  const ChapterTuning& chapterTuning = TuningOf(ctx.settings());
  const FetchTuning& tuning = chapterTuning.tuning;
  const BadChapterRules& rules = chapterTuning.rules;
  const bool caching = tuning.cacheChapters && tuning.cacheMaxBytes > 0;
  if (!caching && !rules.Active() && options.scratchAppDir.empty()) {
    result.text = text(ctx, request);
    return result;
  }

  const std::string root = ChapterCacheRoot(ctx.appDir());
  const std::string file = ChapterCacheFile(ChapterCacheFolder(ctx.appDir(), site, options.bookAddress), request.url);
  std::optional<std::string> cached;
  if (caching && !options.refresh)
    cached = options.cache.looked ? options.cache.page : ReadCachedChapter(file, request.url);

  ChapterContext chapter(ctx, site, request.url, cached, options.scratchAppDir);
  result.text = text(chapter, request);
  result.fromCache = cached.has_value();
  if (ctx.Stopped() || result.text.kind == ChapterText::Kind::Stopped) return result;
  const std::optional<std::string>& page = cached ? cached : chapter.arrived();
  // No page arrived, or the site's own failure text: nothing to judge or keep.
  if (!page || result.text.kind != ChapterText::Kind::Text) return result;

  // A chapter page of a UTF-8 site is decoded as its routine decodes it: the
  // valid text kept, malformed sequences marked.
  const std::string cut =
      chapter.seen() ? *chapter.seen() : site.driver->sendsUtf8 ? DecodeUtf8PageMarked(*page) : *page;
  // A book's own entry (its introduction, which the filter leaves alone) may
  // be short: only block phrases make it bad.
  BadChapterRules entryRules = rules;
  if (!result.text.filtered) entryRules.minChars = 0;
  result.reason = entryRules.Active() ? BadChapterReason(entryRules, cut, result.text.text) : std::string();
  if (result.reason.empty()) {
    if (caching && !cached) static_cast<void>(StoreCachedChapter(root, file, request.url, *page, tuning.cacheMaxBytes));
    return result;
  }
  if (cached) {
    // Kept before the rules found it bad: fetch it once more.
    DropCachedChapter(root, file);
    ChapterFetchOptions again = options;
    again.refresh = true;
    again.cache = {};
    return FetchChapter(ctx, site, request, text, again);
  }
  result.bad = true;
  result.text = FailedText(ctx, request, text, chapter.appDir());
  return result;
}

CacheLook LookInChapterCache(HarvestContext& ctx, const Site& site, const std::string& url,
                             const ChapterFetchOptions& options) {
  const FetchTuning& tuning = TuningOf(ctx.settings()).tuning;
  CacheLook look;
  if (!tuning.cacheChapters || tuning.cacheMaxBytes <= 0 || options.refresh) return look;
  look.looked = true;
  look.page = ReadCachedChapter(ChapterCacheFile(ChapterCacheFolder(ctx.appDir(), site, options.bookAddress), url), url);
  return look;
}

}  // namespace qb

namespace qb {

std::optional<ChapterRequest> ReaderChapterRequest(const Settings& settings, const Site& site,
                                                   const ChapterPageRequest& request) {
  const ListPair& chapters = request.chapters;
  if (request.index < 0 || static_cast<size_t>(request.index) >= chapters.addresses.size() ||
      static_cast<size_t>(request.index) >= chapters.names.size())
    return std::nullopt;
  const SiteDriver& driver = *site.driver;
  const std::string contents = driver.chapterListUrl ? driver.chapterListUrl(settings, request.bookAddress) : "";
  const auto i = static_cast<size_t>(request.index);
  return ChapterRequest{ResolveChapterAddress(SiteBase(settings, site), contents, chapters.addresses[i]), request.index,
                        chapters.names[i]};
}

bool ReadAheadChapter(HarvestContext& ctx, const Site& site, const ChapterPageRequest& request,
                      const std::string& scratchAppDir) {
  const FetchTuning& tuning = TuningOf(ctx.settings()).tuning;
  if (!tuning.cacheChapters || tuning.cacheMaxBytes <= 0 || !site.driver->chapterText || ctx.Stopped()) return false;
  const std::optional<ChapterRequest> entry = ReaderChapterRequest(ctx.settings(), site, request);
  if (!entry) return false;
  const std::string file = ChapterCacheFile(ChapterCacheFolder(ctx.appDir(), site, request.bookAddress), entry->url);
  if (ReadCachedChapter(file, entry->url)) return true;
  try {
    EnsureFolder(scratchAppDir + "tmp\\");
    const ChapterFetch fetched =
        FetchChapter(ctx, site, *entry, site.driver->chapterText, {request.bookAddress, false, scratchAppDir, {}});
    return !fetched.bad && !ctx.Stopped() && fetched.text.kind == ChapterText::Kind::Text;
  } catch (const std::exception&) {
    return false;  // the reader fetches it itself when it is asked for
  }
}

}  // namespace qb
