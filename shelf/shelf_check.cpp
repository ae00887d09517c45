#include "shelf/shelf_check.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/chapters.h"
#include "net/client_context.h"
#include "net/http_client.h"
#include "net/pace.h"
#include "rules/cut.h"
#include "rules/rule.h"
#include "rules/rule_sites.h"

namespace qb {

namespace {

// Passes every request on, names its address to the observer (when there
// is one) and keeps the first page that came back: a rule site's book page,
// whose cover the check takes without a request of its own.
class WatchedContext final : public ForwardingContext {
 public:
  WatchedContext(HarvestContext& inner, const std::function<void(const std::string&)>& seen)
      : ForwardingContext(inner), seen_(seen) {}
  void FetchPage(const std::string& url, std::string& page) override {
    Saw(url);
    inner_.FetchPage(url, page);
  }
  void FetchRaw(const std::string& url, std::string& body) override {
    Saw(url);
    inner_.FetchRaw(url, body);
  }
  void Fetch(const PageRequest& request, std::string& body) override {
    Saw(request.url);
    inner_.Fetch(request, body);
    if (firstUrl_ == request.url && firstBody_.empty()) {
      firstBody_ = body;
      firstType_ = inner_.LastContentType();
    }
  }
  [[nodiscard]] bool SaveUrlToFile(const std::string& url, const std::string& gbkFile) override {
    Saw(url);
    return inner_.SaveUrlToFile(url, gbkFile);
  }
  const std::string& firstUrl() const { return firstUrl_; }
  const std::string& firstBody() const { return firstBody_; }
  const std::string& firstType() const { return firstType_; }

 private:
  void Saw(const std::string& url) {
    if (firstUrl_.empty()) firstUrl_ = url;
    if (seen_) seen_(url);
  }
  const std::function<void(const std::string&)>& seen_;
  std::string firstUrl_, firstBody_, firstType_;
};

// The books of one host, checked by `slots` threads.
struct HostQueue {
  std::vector<size_t> rows;
  size_t next = 0;
  int slots = 1;
};

CheckOutcome CheckOne(const ShelfBook& book, const Site& site, HttpClient& client, const Settings& settings,
                      const std::string& workDir, const CheckOptions& options) {
  CheckOutcome out;
  out.site = book.site;
  out.address = book.address;
  ClientHarvestContext harvest(client, &site, settings, workDir);
  harvest.SetStopFlag(options.stop);
  ListPair chapters;
  ContentsOutcome contents;
  WatchedContext watched(harvest, options.fetched);
  try {
    HarvestChapterList(watched, site, book.address, book.name, chapters, contents);
  } catch (const std::exception& e) {
    if (contents.kind == ContentsOutcome::Kind::Chapters) {
      contents.kind = ContentsOutcome::Kind::NotFetched;
      contents.detail = e.what();
    }
  }
  if (options.stop && options.stop->load()) {
    out.kind = CheckOutcome::Kind::Stopped;
    return out;
  }
  if (contents.kind != ContentsOutcome::Kind::Chapters || chapters.names.empty()) {
    out.kind = CheckOutcome::Kind::Failed;
    out.error = contents.kind == ContentsOutcome::Kind::NoChapters
                    ? "the contents page lists no chapters"
                    : "the contents page could not be fetched" + (contents.detail.empty() ? "" : ": " + contents.detail);
    return out;
  }
  // A rule site whose book page gives a cover: its address, cut from the page the harvest started from.
  // A cover the shelf knows already is kept: the cut is not made again at every check.
  if (const rules::Rule* rule = rules::RuleOfSite(site);
      book.cover.empty() && rule && rule->book.present && !watched.firstBody().empty()) {
    const auto cut = rules::CutBook(*rule, {watched.firstBody(), watched.firstUrl(), watched.firstType()});
    if (cut.ok()) out.cover = cut.value.cover;
  }
  out.entries = static_cast<int>(chapters.names.size());
  out.latestTitle = chapters.names.back();
  // A book added by hand and never checked has no news yet: its whole list is new to the shelf, not to the reader.
  out.added = book.entries > 0 && out.entries > book.entries ? out.entries - book.entries : 0;
  out.kind = out.added > 0 ? CheckOutcome::Kind::News : CheckOutcome::Kind::Unchanged;
  return out;
}

}  // namespace

std::vector<CheckOutcome> CheckShelf(const Shelf& books, const Settings& settings, const std::string& appDir,
                                     const CheckOptions& options) {
  std::vector<CheckOutcome> outcomes(books.size());
  std::vector<const Site*> sites(books.size(), nullptr);
  const int concurrency = std::max(ReadFetchTuning(settings).concurrency, 1);
  std::map<std::string, HostQueue> hosts;
  for (size_t i = 0; i < books.size(); ++i) {
    outcomes[i].site = books[i].site;
    outcomes[i].address = books[i].address;
    outcomes[i].kind = CheckOutcome::Kind::Stopped;
    const Site* site = SiteByName(books[i].site);
    if (!site || !site->driver) {
      outcomes[i].kind = CheckOutcome::Kind::Failed;
      outcomes[i].error = "unknown site " + GbkToUtf8(books[i].site);
      continue;
    }
    sites[i] = site;
    HostQueue& q = hosts[HostOf(SiteBase(settings, *site))];
    int slots = concurrency;
    if (const rules::Rule* rule = rules::RuleOfSite(*site); rule && rule->site.perHost > 0)
      slots = std::min(slots, rule->site.perHost);
    q.slots = std::max(1, std::min(q.rows.empty() ? slots : std::min(q.slots, slots), 32));
    q.rows.push_back(i);
  }

  std::mutex mutex;  // the queues, the count and the progress calls
  int done = 0;
  const int total = static_cast<int>(books.size());
  std::vector<std::thread> threads;
  int worker = 0;
  for (auto& [host, queue] : hosts) {
    // Twice as many threads as requests may be in flight: a thread cuts its
    // contents while the others' requests go. The host's limit is kept by the
    // clients' slots (HostPace), not by the threads.
    const int slots = queue.slots;
    const int threadsOfHost = std::min<int>(2 * slots, static_cast<int>(queue.rows.size()));
    for (int s = 0; s < threadsOfHost; ++s) {
      // Each thread downloads into a folder of its own: 言情小说吧's contents
      // arrive as a file, which must not be the reader's page or another thread's.
      const std::string workDir = appDir + "tmp\\shelf\\" + std::to_string(worker++) + "\\";
      threads.emplace_back([&, slots, workDir, q = &queue] {
        HttpOptions o = WithFetchLimits(HttpOptions::ChapterList(), settings);
        o.hostSlots = slots;
        HttpClient client(o);
        client.SetStopFlag(options.stop);
        for (;;) {
          size_t row;
          {
            std::lock_guard lock(mutex);
            if (q->next >= q->rows.size() || (options.stop && options.stop->load())) return;
            row = q->rows[q->next++];
          }
          CheckOutcome out = CheckOne(books[row], *sites[row], client, settings, workDir, options);
          std::lock_guard lock(mutex);
          outcomes[row] = std::move(out);
          ++done;
          if (options.progress) options.progress({done, total, books[row].name, outcomes[row].kind});
        }
      });
    }
  }
  for (std::thread& t : threads) t.join();
  // The rows without a site count as checked too.
  return outcomes;
}

void ApplyCheck(Shelf& shelf, const std::vector<CheckOutcome>& outcomes, int64_t now) {
  for (const CheckOutcome& o : outcomes) {
    if (o.kind != CheckOutcome::Kind::News && o.kind != CheckOutcome::Kind::Unchanged) continue;
    ShelfBook* b = FindBook(shelf, o.site, o.address);
    if (!b) continue;
    const bool first = b->entries == 0;
    if (o.entries > b->entries || b->foundAt == 0) b->foundAt = now;
    if (o.entries >= b->entries) {
      b->entries = o.entries;
      b->latestTitle = o.latestTitle;
    }
    if (!o.cover.empty()) b->cover = o.cover;
    // The first list of a book added by hand counts as seen.
    if (first) b->seenEntries = b->entries;
  }
}

std::string NewsMessage(const Shelf& shelf) {
  const auto n = std::count_if(shelf.begin(), shelf.end(), [](const ShelfBook& b) { return b.NewEntries() > 0; });
  if (n == 0) return {};
  return std::to_string(n) + Utf8ToGbk(" 本书有更新");
}

}  // namespace qb
