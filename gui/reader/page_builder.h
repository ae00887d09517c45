// Builds one chapter page beside the window: fetches the entry, cuts and
// composes it and writes the page file, with a client of its own whose stop
// flag a newer page request sets. The window shows the page when `built`
// arrives. It releases itself when it ends.
#pragma once

#include <string>

#include "base/settings.h"
#include "gui/reader/reader_thread.h"
#include "harvest/chapter_page.h"

namespace qb {

struct Site;

class PageBuilder final : public ReaderThread {
  Q_OBJECT
 public:
  // Does not start yet (see start()).
  PageBuilder(const Site& site, Settings settings, std::string appDir, ChapterPageRequest request,
              QObject* parent = nullptr);
  // Stops the build and waits for its thread, which never waits for the main thread.
  ~PageBuilder() override;

  // Stop(): a newer page was asked for, and this one changes nothing more.
  // Read once `built` has arrived.
  const ChapterPageResult& result() const { return result_; }

 signals:
  // The progress bar moves on by `by`.
  void barStep(int by);
  // The page is done (on the main thread): `shown` when a page file was
  // written for the view, false when the view is to show "about:blank".
  void built(bool shown);

 protected:
  void run() override;

 private:
  ChapterPageRequest request_;
  ChapterPageResult result_;
};

}  // namespace qb
