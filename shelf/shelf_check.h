// The news check of the bookshelf: every book's contents fetched again as the
// reader harvests them when a book opens, and compared with what the shelf
// knew. Runs where it is called (a thread of the shelf window, quillbay-cli)
// and works on its own copy of the rows: it never touches a reader's list or
// a reading position.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shelf/shelf.h"

namespace qb {

struct Settings;

struct CheckOutcome {
  enum class Kind {
    Unchanged,  // the contents hold no entry more than the shelf knew
    News,       // they grew
    Failed,     // the site did not give the contents (`error` says why), or the book's site is unknown
    Stopped,    // the check was stopped before the book
  };
  std::string site, address;  // the row's key
  Kind kind = Kind::Unchanged;
  int entries = 0;          // entries of the contents now
  int added = 0;            // entries more than the shelf knew
  std::string latestTitle;  // the title of the last entry (GBK/GB18030)
  std::string cover;        // the cover's address, where a rule site's book page gives one
  std::string error;        // UTF-8
};

struct CheckProgress {
  int done = 0;
  int total = 0;
  std::string name;  // the book just checked
  CheckOutcome::Kind kind = CheckOutcome::Kind::Unchanged;
};

struct CheckOptions {
  const std::atomic<bool>* stop = nullptr;  // ends the check after the books in flight
  // Called after each book, from the thread that checked it (one at a time).
  std::function<void(const CheckProgress&)> progress;
  // Every address requested (benchmarks, tests), from any of the threads.
  std::function<void(const std::string& url)> fetched;
};

// Checks every row of `books`: the books of one host go at most
// fetch.concurrency at once (a rule site's perHost, when smaller), each
// request within fetch.gap-ms and the site's own gap; the hosts go side by
// side. Gives one outcome per row, in the rows' order. `appDir` is the
// program's folder; downloads a site's harvest makes go into a folder of
// their own under it (tmp\shelf\), never over the reader's page.
std::vector<CheckOutcome> CheckShelf(const Shelf& books, const Settings& settings, const std::string& appDir,
                                     const CheckOptions& options = {});

// Writes the outcomes into `shelf` by key (rows removed meanwhile are left
// out): entries, latest title and the time it was found for a book that grew.
// The reading (entry, title, seen entries) is never changed.
void ApplyCheck(Shelf& shelf, const std::vector<CheckOutcome>& outcomes, int64_t now);

// The tray's line after a check: "N 本书有更新" (GBK) for the rows with news, "" for none.
std::string NewsMessage(const Shelf& shelf);

}  // namespace qb
