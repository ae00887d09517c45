// Fetches the next chapters into the chapter cache while the reader shows one
// (reader.prefetch), so that "下一页" finds them there: as many as
// fetch.concurrency from the entry it is given on, asked for in chapter order,
// that many at once through clients of their own under the host's pace
// (HostPace, as an export's); with fetch.concurrency=1 the one next chapter
// over one client, as it always was. Entries that the cache holds already
// are not fetched again.
// It never touches the window; the window stops it when the book closes or
// another chapter is asked for, which aborts a transfer in progress. It
// releases itself when it ends.
#pragma once

#include <atomic>
#include <string>

#include "base/settings.h"
#include "gui/reader/reader_thread.h"
#include "harvest/chapter_page.h"

namespace qb {

struct Site;

class ReadAhead final : public ReaderThread {
  Q_OBJECT
 public:
  // `request.index` is the first entry to fetch. Does not start yet (see start()).
  ReadAhead(const Site& site, Settings settings, std::string appDir, ChapterPageRequest request,
            QObject* parent = nullptr);
  // Stops and waits for its thread, which ends at once then.
  ~ReadAhead() override;

  // Stop(): the book closed or another chapter was asked for; the transfers in progress end.
  int entry() const { return request_.index; }
  // True once the first entry is in the cache (read after `finished`).
  bool cached() const { return cached_.load(); }

  // True when the settings ask for read-ahead: reader.prefetch with the chapter cache on.
  static bool Wanted(const Settings& settings);

 protected:
  void run() override;

 private:
  ChapterPageRequest request_;
  std::atomic<bool> cached_{false};
};

}  // namespace qb
