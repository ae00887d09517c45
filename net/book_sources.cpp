/*
 * Finds the same book on other sites and takes contents or chapters from them. A search's merged
 * rows become candidates, a harvest turns each candidate Ready or Failed, and its chapter list is
 * then aligned with the book's own. ContentsProbe harvests given candidates side by side on
 * threads, while BookSources works through them one after the other, as far as a request needs.
 * BookSources holds its mutex through searches and downloads, so a second caller waits and then
 * finds the results kept. A stop flag runs through every stage, and stopped work is not recorded
 * as a source's failure in BookSources.
 */
#include "net/book_sources.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "base/gbk.h"
#include "base/sites.h"
#include "harvest/chapter_audit.h"
#include "harvest/chapter_fetch.h"
#include "harvest/chapters.h"
#include "harvest/search.h"
#include "harvest/site_driver.h"
#include "net/client_context.h"
#include "net/fetch.h"
#include "net/find_everywhere.h"
#include "net/http_client.h"

namespace qb {

namespace {

// The row key's two halves: normalised name, TAB, normalised author.
std::pair<std::string, std::string> KeyParts(const std::string& key) {
  // A key "x", TAB, "y" gives {"x", "y"}; without a TAB the whole key is the name and the author
  // is empty, which the caller treats as unknown.
  const size_t tab = key.find('\t');
  if (tab == std::string::npos) return {key, ""};
  return {key.substr(0, tab), key.substr(tab + 1)};
}

std::vector<std::string> Utf8Titles(const Lines& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(GbkToUtf8(n));
  return out;
}

// A null flag means the caller cannot stop the work.
bool IsSet(const std::atomic<bool>* stop) { return stop && stop->load(); }

}  // namespace

// Works in two passes: the first looks for the row holding the source being read, to learn its
// author, and the second collects candidates with that author as a filter. Row keys are UTF-8
// while addresses are kept in GBK, so each found address is converted before it is compared or
// stored.
std::vector<SwitchCandidate> SwitchCandidates(const FindMerge& merge, const FindEverywhere& search,
                                              const std::string& bookName, const Site* currentSite,
                                              const std::string& currentAddress) {
  const std::string name = NormaliseBookKey(bookName);
  const std::vector<FindRow> rows = merge.Rows();
  // The author as the source being read names it, when that source found the book.
  std::string author;
  for (const FindRow& row : rows) {
    const auto [rowName, rowAuthor] = KeyParts(row.key);
    if (rowName != name) continue;
    for (const auto& s : row.sources)
      if (&search.SiteOf(s.source) == currentSite && Utf8ToGbk(s.address) == currentAddress) author = rowAuthor;
  }
  std::vector<SwitchCandidate> out;
  // Seeded with the source being read, so the insert below rejects it like any other duplicate.
  std::set<std::pair<const Site*, std::string>> seen{{currentSite, currentAddress}};
  for (const FindRow& row : rows) {
    const auto [rowName, rowAuthor] = KeyParts(row.key);
    if (rowName != name) continue;
    // Two different known authors mean two different books. With author "A" known, a row naming
    // "B" is dropped and a row naming nobody stays; with no author known, the name alone decides.
    if (!author.empty() && !rowAuthor.empty() && rowAuthor != author) continue;
    for (const auto& s : row.sources) {
      SwitchCandidate c;
      c.site = &search.SiteOf(s.source);
      c.address = Utf8ToGbk(s.address);
      c.latest = s.latest;
      // A site may have been searched both live and in its stored list, so the same address can
      // turn up twice; the first one met is kept.
      if (!seen.insert({c.site, c.address}).second) continue;
      out.push_back(std::move(c));
    }
  }
  return out;
}

// Lets no std::exception out: whatever goes wrong ends as text in `error`, and an empty `error` at
// the end is what makes the candidate Ready. The checks run from the most specific reason to the
// most general, each leaving an earlier reason in place, except that a stop replaces them all.
void FetchCandidateContents(const Settings& settings, const std::string& appDir, const std::string& bookNameGbk,
                            SwitchCandidate& candidate, const std::atomic<bool>* stop) {
  ListPair contents;
  ContentsOutcome outcome;
  std::string error;
  try {
    HttpClient client(WithFetchLimits(HttpOptions::Shared(), settings));
    client.SetStopFlag(stop);
    ClientHarvestContext harvest(client, candidate.site, settings, appDir);
    harvest.SetStopFlag(stop);
    HarvestChapterList(harvest, *candidate.site, candidate.address, bookNameGbk, contents, outcome);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (error.empty() && outcome.kind == ContentsOutcome::Kind::NotFetched)
    error = outcome.detail.empty() ? "目录页下载失败" : outcome.detail;
  if (error.empty() && contents.names.empty()) error = "目录里没有章节";
  // Even a list that arrived whole is given up once the flag is set, since a stopped harvest may
  // have returned only part of it.
  if (IsSet(stop)) error = "已取消";
  if (error.empty()) {
    candidate.state = SwitchCandidate::State::Ready;
    // back() needs a non-empty list, which the check for missing chapters ensures. The last
    // harvested title replaces the one the search reported.
    candidate.latest = GbkToUtf8(contents.names.back());
    candidate.contents = std::move(contents);
  } else {
    candidate.state = SwitchCandidate::State::Failed;
    candidate.error = error;
  }
}

ContentsProbe::ContentsProbe(Settings settings, std::string appDir, std::string bookName)
    : settings_(std::move(settings)), appDir_(std::move(appDir)), bookName_(std::move(bookName)) {}

// The threads use this object's members, so they must have ended before those go; cancelling first
// keeps the join from waiting out whole downloads.
ContentsProbe::~ContentsProbe() {
  Cancel();
  Wait();
}

void ContentsProbe::Start(std::vector<SwitchCandidate> candidates, std::function<void(int)> changed) {
  {
    std::lock_guard lock(mutex_);
    candidates_ = std::move(candidates);
  }
  for (size_t i = 0; i < candidates_.size(); ++i) {
    // Each thread harvests a copy of its candidate without the lock, so Snapshot can be called
    // during the downloads and sees the candidate as Waiting until the finished one is moved in.
    threads_.emplace_back([this, i, changed] {
      SwitchCandidate c;
      {
        std::lock_guard lock(mutex_);
        c = candidates_[i];
      }
      FetchCandidateContents(settings_, appDir_, bookName_, c, &stop_);
      {
        std::lock_guard lock(mutex_);
        candidates_[i] = std::move(c);
      }
      // Called after the lock is released, so the callback may itself call Snapshot.
      if (changed) changed(static_cast<int>(i));
    });
  }
}

void ContentsProbe::Cancel() { stop_.store(true); }

void ContentsProbe::Wait() {
  // Joined threads stay in the vector; the joinable test lets Wait run again, as it does in the
  // destructor after an earlier call.
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

std::vector<SwitchCandidate> ContentsProbe::Snapshot() const {
  std::lock_guard lock(mutex_);
  return candidates_;
}

int SwitchedEntry(const std::vector<std::string>& oldTitles, int oldIndex, const std::vector<std::string>& newTitles) {
  return AlignedIndex(AlignChapters(oldTitles, newTitles), oldIndex, static_cast<int>(newTitles.size()));
}

int ResumedEntry(const std::string& title, int index, const std::vector<std::string>& newTitles) {
  // Must come before the clamp, whose upper bound would be -1 for an empty list.
  if (newTitles.empty()) return 0;
  if (!title.empty()) {
    // Aligning a list of one title yields its place in the new list, or a negative number when
    // nothing matches.
    const std::vector<int> aligned = AlignChapters({title}, newTitles);
    if (!aligned.empty() && aligned[0] >= 0) return aligned[0];
  }
  // With 10 new titles, index 12 becomes 9 and a negative index becomes 0.
  return std::clamp(index, 0, static_cast<int>(newTitles.size()) - 1);
}

// --- the other sources of one book --------------------------------------------------

BookSources::BookSources(Settings settings, std::string appDir, const Site& site, std::string bookAddress,
                         std::string bookName)
    : settings_(std::move(settings)),
      appDir_(std::move(appDir)),
      site_(site),
      bookAddress_(std::move(bookAddress)),
      bookName_(std::move(bookName)) {}

int BookSources::Searches() const {
  std::lock_guard lock(mutex_);
  return searches_;
}

// Call with mutex_ held, as Borrow and Fill do. `found_` is set only after a search ran to its
// end, so a stopped one is repeated at the next call, while a finished one without candidates is
// not.
bool BookSources::Find(const std::atomic<bool>* stop) {
  if (found_) return true;
  if (IsSet(stop)) return false;
  ++searches_;
  FindEverywhere search(settings_, appDir_, GbkToUtf8(bookName_));
  // Only the sites that may lend (fetch.fallback), the book's own left out by SwitchCandidates.
  for (const Site& s : Sites())
    if (HasSearch(s) && MayLend(settings_, s)) search.AddLiveSite(s);
  for (const Site& s : Sites())
    if (MayLend(settings_, s)) search.AddStoredSite(s);
  search.Start();
  // Polled rather than simply waited for, so that the caller's flag is noticed within about 10 ms
  // and passed on through Cancel.
  while (!search.Snapshot().Done()) {
    if (IsSet(stop)) {
      search.Cancel();
      search.Wait();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  search.Wait();
  for (SwitchCandidate& c : SwitchCandidates(search.Snapshot(), search, GbkToUtf8(bookName_), &site_, bookAddress_))
    sources_.push_back(Source{std::move(c), {}, {}});
  found_ = true;
  return true;
}

// Only a Waiting source is harvested. Ready and Failed are final for this object, so a source that
// failed is not asked again for each chapter.
bool BookSources::Ready(Source& source, const std::atomic<bool>* stop) {
  SwitchCandidate& c = source.candidate;
  if (c.state == SwitchCandidate::State::Waiting && !IsSet(stop)) {
    FetchCandidateContents(settings_, appDir_, bookName_, c, stop);
    // A harvest that was stopped is tried again next time.
    if (IsSet(stop)) {
      c.state = SwitchCandidate::State::Waiting;
      c.error.clear();
      return false;
    }
  }
  return c.state == SwitchCandidate::State::Ready;
}

// Tries the sources in the order found and returns the first usable text. A source that is not
// ready, lacks the chapter or fails to deliver it is passed over; a set stop flag ends the whole
// attempt with nullopt.
std::optional<BorrowedChapter> BookSources::Borrow(const ListPair& contents, int index, const std::atomic<bool>* stop) {
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<size_t>(index) >= contents.names.size()) return std::nullopt;
  if (!Find(stop)) return std::nullopt;
  std::vector<std::string> titles;
  for (Source& source : sources_) {
    if (IsSet(stop)) return std::nullopt;
    if (!Ready(source, stop)) continue;
    const SwitchCandidate& c = source.candidate;
    if (titles.empty()) titles = Utf8Titles(contents.names);
    // Aligning is repeated only when the own list differs from the one last used, for example
    // after new chapters were added to it.
    if (source.alignedFrom != titles) {
      source.alignment = AlignChapters(titles, Utf8Titles(c.contents.names));
      source.alignedFrom = titles;
    }
    // The alignment holds one entry per own title, so the index checked against `contents` at the
    // top is valid here too.
    const int there = source.alignment[static_cast<size_t>(index)];
    if (there < 0) continue;  // this source lacks the chapter
    ChapterPageRequest wanted;
    wanted.chapters = c.contents;
    wanted.index = there;
    wanted.bookAddress = c.address;
    const std::optional<ChapterRequest> entry = ReaderChapterRequest(settings_, *c.site, wanted);
    if (!entry || c.site->driver->chapterText == nullptr) continue;
    try {
      HttpClient client(WithFetchLimits(HttpOptions::Shared(), settings_));
      client.SetStopFlag(stop);
      ClientHarvestContext harvest(client, c.site, settings_, appDir_);
      harvest.SetStopFlag(stop);
      ChapterFetch fetched = FetchChapter(harvest, *c.site, *entry, c.site->driver->chapterText, {c.address});
      // Checked before the result is judged, so that a fetch cut short is not taken for a source
      // without the chapter.
      if (IsSet(stop)) return std::nullopt;
      if (fetched.bad || fetched.text.kind != ChapterText::Kind::Text) continue;
      BorrowedChapter out;
      out.siteName = c.site->name;
      out.bookAddress = c.address;
      out.url = entry->url;
      out.entry = there;
      out.title = c.contents.names[static_cast<size_t>(there)];
      out.text = std::move(fetched.text);
      return out;
    } catch (const std::exception&) {
      continue;  // this source cannot give it: the next one may
    }
  }
  return std::nullopt;
}

// FillGaps asks for sources by number through the callback, and each one's contents are harvested
// only when asked for. A number past the last source gets an empty FillSource.
FilledContents BookSources::Fill(const ListPair& contents, const std::atomic<bool>* stop) {
  std::lock_guard lock(mutex_);
  bool searched = false;
  return FillGaps(contents, [&](int i) -> FillSource {
    // The search runs only when there is a gap to fill.
    if (!searched) {
      searched = true;
      Find(stop);  // stopped: no sources
    }
    if (IsSet(stop) || i < 0 || static_cast<size_t>(i) >= sources_.size()) return {};
    Source& s = sources_[static_cast<size_t>(i)];
    const bool ready = Ready(s, stop);
    // Points into `sources_`, which stays unchanged while the lock is held, so the list need not
    // be copied. A source that is not ready is still named, with a null list.
    return {true, s.candidate.site->name, ready ? &s.candidate.contents : nullptr};
  });
}

std::shared_ptr<BookSources> BookSourcesFor(const Settings& settings, const std::string& appDir, const Site& site,
                                            const std::string& bookAddress, const std::string& bookName) {
  // Entries are not removed, so a book's search and harvested contents serve later calls until the
  // program ends. The lock covers lookup and creation, so two threads asking for the same book get
  // the same object.
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, std::shared_ptr<BookSources>> books;
  std::lock_guard lock(mutex);
  // The line break keeps folder and site name apart: "ab" with "c" and "a" with "bc" would
  // otherwise share a key.
  std::shared_ptr<BookSources>& kept = books[{appDir + '\n' + site.name, bookAddress}];
  if (!kept) kept = std::make_shared<BookSources>(settings, appDir, site, bookAddress, bookName);
  return kept;
}

std::shared_ptr<ChapterBorrower> FallbackFor(const Settings& settings, const std::string& appDir, const Site& site,
                                             const std::string& bookAddress, const std::string& bookName) {
  if (!FallbackApplies(settings, site)) return nullptr;
  return BookSourcesFor(settings, appDir, site, bookAddress, bookName);
}

}  // namespace qb
