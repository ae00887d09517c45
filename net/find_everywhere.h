// One search over every source at once: each site's own search (live, on a
// thread of its own, within the site's pace and caps) and each site's stored
// book lists (offline), merged as they answer (harvest/find.h). A source that
// fails or is slow holds nobody back; Cancel stops the live ones.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "harvest/find.h"

namespace qb {

struct Site;

class FindEverywhere final {
 public:
  // `query` in UTF-8; `appDir` is where the stored lists are.
  FindEverywhere(Settings settings, std::string appDir, std::string query);
  ~FindEverywhere();  // cancels and waits

  // The sources, before Start: the site's own search (sites whose driver has
  // one), and its stored lists (named "SITE（目录）").
  void AddLiveSite(const Site& site);
  void AddStoredSite(const Site& site);
  // Every site with a search, live, and every site's stored lists.
  void AddEverySite();

  // Runs every source at once; `changed(source)` is called on the source's
  // thread each time one answers or fails (the merge then holds its books).
  void Start(std::function<void(int source)> changed = {});
  void Cancel();
  void Wait();

  // A copy of the merge as it stands.
  FindMerge Snapshot() const;
  // The site a source searches (its merge index).
  const Site& SiteOf(int source) const { return *sources_.at(static_cast<size_t>(source)).site; }

 private:
  struct Source {
    const Site* site = nullptr;
    bool live = false;
  };
  void Run(int index);

  Settings settings_;
  std::string appDir_, query_;
  std::vector<Source> sources_;
  mutable std::mutex mutex_;
  FindMerge merge_;
  std::function<void(int)> changed_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace qb
