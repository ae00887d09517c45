#include "harvest/chapter_fetch.h"

#include <optional>
#include <set>
#include <string_view>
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

// A chapter over several pages travels (and is cached) as one text: a mark,
// then each page as its address, its length and its bytes.
constexpr std::string_view kPagesMark = "\x01quillbay-pages\n";

void AppendPage(std::string& out, std::string_view address, std::string_view bytes) {
  out += address;
  out += '\n';
  out += std::to_string(bytes.size());
  out += '\n';
  out += bytes;
}

ChapterText Cut(const ChapterStage& stage, const std::string& bytes, const ChapterRequest& entry,
                const Settings& settings, std::string& decoded) {
  if (stage.encoding == PageEncoding::Utf8) {
    // A chapter of a UTF-8 site keeps its valid text, each malformed sequence
    // marked, so one bad byte costs one character and not the chapter. The
    // pages of a split chapter are decoded each on its own, so that their
    // lengths stay true.
    if (bytes.starts_with(kPagesMark)) {
      decoded = kPagesMark;
      for (const ChapterPagePart& part : ChapterPages(bytes, entry.url))
        AppendPage(decoded, part.address, DecodeUtf8PageMarked(part.bytes));
    } else {
      decoded = DecodeUtf8PageMarked(bytes);
    }
    return stage.cut(decoded, entry, settings);
  }
  return stage.cut(bytes, entry, settings);
}

// A later page of a split chapter, requested as the stage requests an entry
// (as its first page was) and checked by the site's block-page check where
// the site is known; false when it did not arrive or was a block page.
bool FetchLaterPage(HarvestContext& ctx, const SiteDriver* driver, const ChapterStage& stage,
                    const ChapterRequest& entry, const std::string& address, StagePage& page) {
  const PageRequest request = ChapterStageRequest(ctx.settings(), stage, {address, entry.index, entry.title});
  page.address = request.url;
  try {
    ctx.Fetch(request, page.bytes);
  } catch (const FetchError&) {
    return false;
  }
  page.contentType = ctx.LastContentType();
  if (driver && driver->blockReason && driver->blockReason(page)) return false;
  return !ctx.Stopped();
}

// The pages after a chapter's first, while the stage's next-page link stays
// in the chapter: `bytes` (the first page) becomes the pages together. A
// chapter whose first page links to no next page stays as it came.
void FollowLaterPages(HarvestContext& ctx, const SiteDriver* driver, const ChapterStage& stage,
                      const ChapterRequest& entry, std::string& bytes) {
  StagePage first{std::move(bytes), entry.url, {}};
  std::string next = stage.nextPage(first, entry);
  bytes = std::move(first.bytes);
  if (next.empty()) return;
  std::string pages(kPagesMark);
  AppendPage(pages, entry.url, bytes);
  // Each address once and at most maxPages in all, so that a loop of links ends.
  std::set<std::string, std::less<>> seen{entry.url};
  const auto admit = [&](const std::string& address) {
    return static_cast<int>(seen.size()) < stage.maxPages && seen.insert(address).second;
  };
  while (!next.empty() && admit(next) && !ctx.Stopped()) {
    StagePage page;
    if (!FetchLaterPage(ctx, driver, stage, entry, next, page)) break;
    AppendPage(pages, next, page.bytes);
    next = stage.nextPage(page, entry);
  }
  bytes = std::move(pages);
}

// The stage's request, and the pages that follow where the stage has them
// (`driver`, where known, gives the block-page check of those).
std::optional<std::string> RequestPages(HarvestContext& ctx, const SiteDriver* driver, const ChapterStage& stage,
                                        const ChapterRequest& entry) {
  std::optional<std::string> bytes = MakeRequest(ctx, ChapterStageRequest(ctx.settings(), stage, entry));
  if (bytes && stage.nextPage && !ctx.Stopped()) FollowLaterPages(ctx, driver, stage, entry, *bytes);
  return bytes;
}

}  // namespace

std::vector<ChapterPagePart> ChapterPages(std::string_view text, std::string_view firstAddress) {
  if (!text.starts_with(kPagesMark)) return {{firstAddress, text}};
  std::vector<ChapterPagePart> pages;
  text.remove_prefix(kPagesMark.size());
  while (!text.empty()) {
    const size_t a = text.find('\n');
    if (a == std::string_view::npos) break;
    const size_t b = text.find('\n', a + 1);
    if (b == std::string_view::npos) break;
    size_t length = 0;
    for (char c : text.substr(a + 1, b - a - 1)) {
      if (c < '0' || c > '9') return pages;
      length = length * 10 + static_cast<size_t>(c - '0');
    }
    if (length > text.size() - b - 1) break;
    pages.push_back({text.substr(0, a), text.substr(b + 1, length)});
    text.remove_prefix(b + 1 + length);
  }
  return pages;
}

ChapterText ChapterStage::operator()(HarvestContext& ctx, const ChapterRequest& entry) const {
  const std::optional<std::string> bytes = RequestPages(ctx, nullptr, *this, entry);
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
  page.bytes = RequestPages(ctx, site.driver, stage, entry);
  page.stopped = ctx.Stopped();
  return page;
}

ChapterFetch FetchChapter(HarvestContext& ctx, const Site& site, const ChapterRequest& entry, const ChapterStage& stage,
                          const ChapterFetchOptions& options) {
  std::optional<FetchedPage> fetchedHere;
  const FetchedPage& page =
      options.fetched ? *options.fetched : fetchedHere.emplace(FetchChapterPage(ctx, site, stage, entry, options));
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
    const ChapterFetch fetched = FetchChapter(ctx, site, *entry, site.driver->chapterText, {request.bookAddress, false, std::nullopt});
    return !fetched.bad && !ctx.Stopped() && fetched.text.kind == ChapterText::Kind::Text;
  } catch (const std::exception&) {
    return false;  // the reader fetches it itself when it is asked for
  }
}

}  // namespace qb
