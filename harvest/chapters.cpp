#include "harvest/chapters.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "base/sites.h"
#include "harvest/harvest.h"
#include "harvest/site_driver.h"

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
  void Fetch(const PageRequest& request, std::string& body) override {
    Note([&] { inner_.Fetch(request, body); });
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
  if (watch.error()) return {ContentsOutcome::Kind::NotFetched, *watch.error()};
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

ChapterListEnd HarvestChapterList(HarvestContext& ctx, const Site& site, const std::string& bookAddress,
                                  const std::string& bookName, ListPair& chapters) {
  if (ctx.Stopped()) return ChapterListEnd::Nothing;
  chapters = {};
  return site.driver->harvestChapterList(ctx, bookAddress, bookName, chapters);
}

ChapterListEnd HarvestChapterList(HarvestContext& ctx, const Site& site, const std::string& bookAddress,
                                  const std::string& bookName, ChapterList& chapters) {
  if (ctx.Stopped()) return ChapterListEnd::Nothing;
  chapters = {};
  if (site.driver->harvestChapterListLean)
    return site.driver->harvestChapterListLean(ctx, bookAddress, bookName, chapters);
  ListPair pair;
  // What the harvest filled is kept also when its fetch's error escapes.
  struct Keep {
    ListPair& pair;
    ChapterList& list;
    ~Keep() { list = ChapterList::FromListPair(pair); }
  } keep{pair, chapters};
  return site.driver->harvestChapterList(ctx, bookAddress, bookName, pair);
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
