/*
 * Searches many sources for one book name at once, a thread for each, and merges their answers.
 * Sources are added first, then Start launches the threads; each runs Run for its number and
 * reports an answer or a failure to the merge under the mutex. Snapshot gives a copy of the merge
 * at any time, so results can be shown as they arrive.
 */
#include "net/find_everywhere.h"

#include <chrono>

#include "base/gbk.h"
#include "base/sites.h"
#include "harvest/harvest.h"
#include "harvest/search.h"
#include "harvest/site_driver.h"
#include "net/client_context.h"
#include "net/fetch.h"
#include "net/http_client.h"

namespace qb {

namespace {

bool LooksTimedOut(const std::string& message) {
  return message.find("timed out") != std::string::npos || message.find("Timeout") != std::string::npos ||
         message.find("timeout") != std::string::npos;
}

}  // namespace

FindEverywhere::FindEverywhere(Settings settings, std::string appDir, std::string query)
    : settings_(std::move(settings)), appDir_(std::move(appDir)), query_(std::move(query)), merge_(query_) {}

FindEverywhere::~FindEverywhere() {
  Cancel();
  Wait();
}

// Both Add methods extend `sources_` and the merge together, because a source's number must mean
// the same in both. The threads read `sources_` without a lock, so add everything before Start.
void FindEverywhere::AddLiveSite(const Site& site) {
  sources_.push_back({&site, true});
  merge_.AddSource(GbkToUtf8(site.name));
}

void FindEverywhere::AddStoredSite(const Site& site) {
  sources_.push_back({&site, false});
  merge_.AddSource(GbkToUtf8(site.name) + "\xEF\xBC\x88\xE7\x9B\xAE\xE5\xBD\x95\xEF\xBC\x89");  // （目录）
}

void FindEverywhere::AddEverySite() {
  for (const Site& site : Sites())
    if (HasSearch(site)) AddLiveSite(site);
  for (const Site& site : Sites()) AddStoredSite(site);
}

void FindEverywhere::Start(std::function<void(int)> changed) {
  // Stored before the first thread starts, since the threads read it without the lock.
  changed_ = std::move(changed);
  for (size_t i = 0; i < sources_.size(); ++i) threads_.emplace_back([this, i] { Run(static_cast<int>(i)); });
}

void FindEverywhere::Cancel() { stop_.store(true); }

void FindEverywhere::Wait() {
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

FindMerge FindEverywhere::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return merge_;
}

void FindEverywhere::Run(int index) {
  const Source& source = sources_[static_cast<size_t>(index)];
  const auto start = std::chrono::steady_clock::now();
  std::vector<FoundBook> books;
  std::string error;
  FindSource::State failed = FindSource::State::Failed;
  try {
    if (source.live) {
      HttpClient client(WithFetchLimits(HttpOptions::Shared(), settings_));
      client.SetStopFlag(&stop_);
      ClientHarvestContext harvest(client, source.site, settings_, appDir_);
      harvest.SetStopFlag(&stop_);
      const std::optional<SearchResults> found = SearchSerials(harvest, *source.site, Utf8ToGbk(query_));
      if (!found) {
        error = stop_.load() ? "cancelled" : "no search";
        // No result means the site has no search to offer, unless the flag is set; then it counts
        // as cancelled.
        if (stop_.load()) failed = FindSource::State::Cancelled;
      } else {
        for (size_t i = 0; i < found->results.names.size(); ++i) {
          FoundBook book = ReadBookLine(found->results.names[i]);
          // The address and latest lists may be shorter than the names, so each is checked before
          // use.
          if (i < found->results.addresses.size()) book.address = GbkToUtf8(found->results.addresses[i]);
          if (book.latest.empty() && i < found->latest.size()) book.latest = GbkToUtf8(found->latest[i]);
          books.push_back(std::move(book));
        }
      }
    } else {
      books = SearchStoredBooks(appDir_, *source.site, query_);
    }
  } catch (const std::exception& e) {
    error = e.what();
    // An empty `error` stands for success below, so an exception without a message needs a word
    // here.
    if (error.empty()) error = "failed";
    // The flag is asked first: a transfer broken off by Cancel counts as cancelled even if its
    // message speaks of a timeout.
    if (stop_.load()) failed = FindSource::State::Cancelled;
    else if (LooksTimedOut(error)) failed = FindSource::State::TimedOut;
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error.empty())
      merge_.Fail(index, error, failed);
    else
      merge_.Answer(index, books, ms);
  }
  // Runs on this source's thread and outside the lock, so the callback may call Snapshot.
  if (changed_) changed_(index);
}

}  // namespace qb
