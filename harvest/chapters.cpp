#include "harvest/chapters.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <utility>

#include "base/gbk.h"
#include "base/sites.h"
#include "harvest/harvest.h"
#include "harvest/site_driver.h"
#include "harvest/stage.h"

namespace qb {
namespace {

// Passes everything to the harvest's context and notes what became of the
// fetches: a site that swallows a failed fetch of its contents page (its list
// then stays empty) is seen to have failed all the same.
class ContentsWatch final : public ForwardingContext {
 public:
  explicit ContentsWatch(HarvestContext& inner) : ForwardingContext(inner) {}

  void FetchPage(const std::string& url, std::string& page) override {
    std::string got;
    Note([&] { inner_.FetchPage(url, got); });
    if (got.empty()) {
      emptyPage_ = true;
      return;
    }
    page = std::move(got);
  }
  void FetchRaw(const std::string& url, std::string& body) override {
    std::string got;
    Note([&] { inner_.FetchRaw(url, got); });
    if (got.empty()) {
      emptyPage_ = true;
      return;
    }
    body = std::move(got);
  }
  void FetchRawPieces(const std::string& url, BodySink& sink) override {
    struct Counting final : BodySink {
      explicit Counting(BodySink& to) : inner(to) {}
      void Begin(long long announced) override {
        bytes = 0;
        inner.Begin(announced);
      }
      void Piece(std::string_view piece) override {
        bytes += piece.size();
        inner.Piece(piece);
      }
      BodySink& inner;
      size_t bytes = 0;
    } counting(sink);
    Note([&] { inner_.FetchRawPieces(url, counting); });
    if (counting.bytes == 0) emptyPage_ = true;
  }
  void Fetch(const PageRequest& request, std::string& body) override {
    Note([&] { inner_.Fetch(request, body); });
    if (body.empty()) emptyPage_ = true;
  }
  void FetchWhile(const PageRequest& request, std::string& body, std::function<void()>& meanwhile) override {
    Note([&] { inner_.FetchWhile(request, body, meanwhile); });
    if (body.empty()) emptyPage_ = true;
  }
  bool SaveUrlToFile(const std::string& url, const std::string& gbkFile) override {
    bool saved = false;
    Note([&] { saved = inner_.SaveUrlToFile(url, gbkFile); });
    if (!saved && !error_) error_ = url + ": the download left no file";
    return saved;
  }
  const std::optional<std::string>& error() const { return error_; }
  bool emptyPage() const { return emptyPage_; }
  // A page that arrived whole but that the cutter could not decode, as a
  // page the fetch decodes comes back empty.
  void NoteUndecodable() { emptyPage_ = true; }

 private:
  template <class Fetch>
  void Note(Fetch&& fetch) {
    try {
      fetch();
    } catch (const std::exception& e) {
      if (!error_) error_ = e.what();
      throw;
    }
  }

  std::optional<std::string> error_;
  bool emptyPage_ = false;
};

ContentsOutcome OutcomeOf(const Site& site, size_t entries, const ContentsWatch& watch) {
  if (static_cast<int>(entries) - std::max(site.driver->exportPage.firstEntry, 0) > 0) return {};
  // The fetch's words name the address as the site's text has it (GBK).
  if (watch.error()) return {ContentsOutcome::Kind::NotFetched, GbkToUtf8(*watch.error())};
  if (watch.emptyPage()) return {ContentsOutcome::Kind::NotFetched, "the page came back empty or could not be decoded"};
  return {ContentsOutcome::Kind::NoChapters, {}};
}

}  // namespace

int ChapterCount(const Site& site, const ListPair& chapters) {
  const auto entries = static_cast<int>(std::min(chapters.names.size(), chapters.addresses.size()));
  return std::max(entries - std::max(site.driver->exportPage.firstEntry, 0), 0);
}

ChapterListEnd HarvestChapterList(HarvestContext& ctx, const Site& site, const std::string& bookAddress,
                                  const std::string& bookName, ListPair& chapters, ContentsOutcome& outcome) {
  ContentsWatch watch(ctx);
  try {
    const ChapterListEnd end = HarvestChapterList(watch, site, bookAddress, bookName, chapters);
    outcome = OutcomeOf(site, std::min(chapters.names.size(), chapters.addresses.size()), watch);
    return end;
  } catch (...) {
    outcome = OutcomeOf(site, std::min(chapters.names.size(), chapters.addresses.size()), watch);
    if (outcome.kind == ContentsOutcome::Kind::Chapters) outcome = {ContentsOutcome::Kind::NotFetched, {}};
    throw;
  }
}

bool ApplyChapterListCut(HarvestContext& ctx, ChapterListCut&& cut, ListPair& chapters) {
  if (ctx.Stopped()) return false;
  if (cut.moveBar) {
    ctx.SetBarMax(cut.barMax);
    if (cut.firstStep != 0) ctx.StepBar(cut.firstStep);
  }
  chapters.names.reserve(chapters.names.size() + cut.entries.size());
  chapters.addresses.reserve(chapters.addresses.size() + cut.entries.size());
  for (ChapterListCut::Entry& entry : cut.entries) {
    if (ctx.Stopped()) return false;
    if (entry.heading) continue;
    if (cut.moveBar && entry.barBefore != 0) ctx.StepBar(entry.barBefore);
    MakeOneLine(entry.address);
    MakeOneLine(entry.title);
    chapters.addresses.push_back(std::move(entry.address));
    chapters.names.push_back(std::move(entry.title));
    if (cut.moveBar && entry.barAfter != 0) ctx.StepBar(entry.barAfter);
  }
  if (ctx.Stopped()) return false;
  if (cut.moveBar && cut.lastStep != 0) ctx.StepBar(cut.lastStep);
  ctx.OnStatus({HarvestStatus::Items::Chapters, 0, 0, chapters.names.size(), {}});
  return true;
}

namespace {

// The first page of the contents: the stage's request (or the book page it
// leads from), through the shared step; nullopt for a page that did not
// arrive. A failure that the stage passes on goes to the caller.
std::optional<StagePage> FirstContentsPage(HarvestContext& ctx, const Site& site, const ContentsStage& stage,
                                           const PageRequest& request) {
  StagePage page;
  if (stage.throughPageFile) {
    std::optional<std::string> bytes = DownloadStagePage(ctx, request.url, "tmp.htm", true);
    if (!bytes) return std::nullopt;
    page.bytes = std::move(*bytes);
    page.address = request.url;
    return page;
  }
  if (stage.failure == ContentsStage::Failure::Throws) {
    try {
      FetchStagePage(ctx, site, request, page);
    } catch (...) {
      if (ctx.Stopped()) return std::nullopt;
      throw;
    }
    return page;
  }
  // A failed fetch leaves the page empty, which is cut as it stands.
  TryFetchStagePage(ctx, site, request, page);
  return page;
}

PageRequest LaterPage(const ContentsStage& stage, const Settings& settings, const std::string& address) {
  return stage.pageAt ? stage.pageAt(settings, address) : GetPage(address);
}

}  // namespace

ChapterListEnd HarvestChapterList(HarvestContext& ctx, const Site& site, const std::string& bookAddress,
                                  const std::string& bookName, ListPair& chapters) {
  if (ctx.Stopped()) return ChapterListEnd::Nothing;
  chapters = {};
  const ContentsStage& stage = site.driver->contents;
  // A site that cuts its contents in one walk does so for every caller.
  if (stage.lean) {
    ChapterList list;
    struct Keep {
      ChapterList& list;
      ListPair& pair;
      ~Keep() { pair = list.ToListPair(); }
    } keep{list, chapters};
    return stage.lean(ctx, bookAddress, bookName, list);
  }
  if (!stage.cut) return ChapterListEnd::Finished;
  const Settings& settings = ctx.settings();
  const PageRequest request = stage.request(settings, bookAddress);
  if (stage.leadsWithBook) {
    chapters.names.push_back(bookName);
    chapters.addresses.push_back(request.url);
  }
  ctx.OnStatus({HarvestStatus::Items::Chapters, 0, 0, chapters.names.size(), request.url});
  std::optional<StagePage> page = FirstContentsPage(ctx, site, stage, request);
  if (ctx.Stopped()) return ChapterListEnd::Nothing;
  if (!page) return stage.throughPageFile ? ChapterListEnd::DownloadFailed : ChapterListEnd::Nothing;

  // The book page may name the contents elsewhere: that page is the first one then.
  if (stage.contentsAddress) {
    const std::string there = stage.contentsAddress(*page);
    if (!there.empty() && there != page->address) {
      ctx.OnStatus({HarvestStatus::Items::Chapters, 1, 0, chapters.names.size(), there});
      try {
        FetchStagePage(ctx, site, LaterPage(stage, settings, there), *page);
      } catch (...) {
        if (ctx.Stopped()) return ChapterListEnd::Nothing;
        throw;
      }
      if (ctx.Stopped()) return ChapterListEnd::Nothing;
    }
  }

  ContentsPageCut first = stage.cut(*page, settings, bookAddress);
  ChapterListCut whole = std::move(first.list);
  // The entries a cut left for later (ContentsPageCut::rest): made while the
  // next page is awaited, else before the walk goes on without one.
  std::function<void()> pending;
  const auto leave = [&whole, &pending](ContentsPageCut& cut) {
    if (cut.rest) pending = [&whole, rest = std::move(cut.rest)] { rest(whole.entries); };
  };
  leave(first);
  // Contents over several pages: each next page in turn (its address is only
  // known from the page before), every address once, up to the stage's cap.
  if (first.ok && !first.nextPage.empty()) {
    std::set<std::string> seen{page->address};
    std::string next = std::move(first.nextPage);
    StagePage fetched;  // the next page arrives here: the page in hand stays whole for `pending`
    for (int n = 2; !next.empty() && (stage.maxPages == 0 || n <= stage.maxPages) && seen.insert(next).second; ++n) {
      if (ctx.Stopped()) return ChapterListEnd::Nothing;
      // The status counts the entries so far, those left for later too.
      const auto status = [&ctx, &whole, &next, n] {
        ctx.OnStatus({HarvestStatus::Items::Chapters, n, 0, whole.entries.size(), next});
      };
      std::function<void()> meanwhile;
      if (pending)
        meanwhile = [&pending, &status] {
          std::exchange(pending, nullptr)();
          status();
        };
      else
        status();
      if (!TryFetchStagePageWhile(ctx, site, LaterPage(stage, settings, next), fetched, std::move(meanwhile))) break;
      std::swap(*page, fetched);
      ContentsPageCut cut = stage.cut(*page, settings, bookAddress);
      if (!cut.ok) break;
      whole.entries.insert(whole.entries.end(), std::make_move_iterator(cut.list.entries.begin()),
                           std::make_move_iterator(cut.list.entries.end()));
      leave(cut);
      next = std::move(cut.nextPage);
    }
  }
  if (pending) std::exchange(pending, nullptr)();
  if (ctx.Stopped()) return ChapterListEnd::Nothing;
  if (stage.finish) stage.finish(whole);
  return ApplyChapterListCut(ctx, std::move(whole), chapters) ? ChapterListEnd::Finished : ChapterListEnd::Nothing;
}

ChapterListEnd HarvestChapterList(HarvestContext& ctx, const Site& site, const std::string& bookAddress,
                                  const std::string& bookName, ChapterList& chapters) {
  if (ctx.Stopped()) return ChapterListEnd::Nothing;
  chapters = {};
  if (site.driver->contents.lean) return site.driver->contents.lean(ctx, bookAddress, bookName, chapters);
  ListPair pair;
  // What the harvest filled is kept also when its fetch's error escapes.
  struct Keep {
    ListPair& pair;
    ChapterList& list;
    ~Keep() { list = ChapterList::FromListPair(pair); }
  } keep{pair, chapters};
  return HarvestChapterList(ctx, site, bookAddress, bookName, pair);
}

ChapterListEnd HarvestChapterList(HarvestContext& ctx, const Site& site, const std::string& bookAddress,
                                  const std::string& bookName, ChapterList& chapters, ContentsOutcome& outcome) {
  ContentsWatch watch(ctx);
  try {
    const ChapterListEnd end = HarvestChapterList(watch, site, bookAddress, bookName, chapters);
    outcome = OutcomeOf(site, chapters.size(), watch);
    return end;
  } catch (...) {
    outcome = OutcomeOf(site, chapters.size(), watch);
    if (outcome.kind == ContentsOutcome::Kind::Chapters) outcome = {ContentsOutcome::Kind::NotFetched, {}};
    throw;
  }
}

bool ApplyChapterListCut(HarvestContext& ctx, LeanChapterListCut&& cut, ChapterList& chapters) {
  if (cut.undecodable)
    if (auto* watch = dynamic_cast<ContentsWatch*>(&ctx)) watch->NoteUndecodable();
  if (ctx.Stopped()) return false;
  if (cut.moveBar) {
    ctx.SetBarMax(cut.barMax);
    if (cut.firstStep != 0) ctx.StepBar(cut.firstStep);
  }
  const size_t n = cut.entries.size();
  const auto take = [&](size_t count) {
    cut.entries.Truncate(count);
    if (chapters.empty())
      chapters = std::move(cut.entries);
    else
      chapters.AppendList(cut.entries);
  };
  for (size_t i = 0; i < n; ++i) {
    if (ctx.Stopped()) return take(i), false;
    if (cut.moveBar && i < cut.steps.size() && cut.steps[i] != 0) ctx.StepBar(cut.steps[i]);
  }
  take(n);
  if (ctx.Stopped()) return false;
  if (cut.moveBar && cut.lastStep != 0) ctx.StepBar(cut.lastStep);
  ctx.OnStatus({HarvestStatus::Items::Chapters, 0, 0, chapters.size(), {}});
  return true;
}

}  // namespace qb
