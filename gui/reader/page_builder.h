// Builds one chapter page beside the window: fetches the entry, cuts and
// composes it and writes the page file, with a client of its own whose stop
// flag a newer page request sets. The window shows the page when `built`
// arrives. It releases itself when it ends.
#pragma once

#include <QThread>
#include <atomic>
#include <string>

#include "base/settings.h"
#include "harvest/chapter_page.h"

namespace qb {

struct Site;

class PageBuilder final : public QThread {
  Q_OBJECT
 public:
  // Does not start yet (see start()).
  PageBuilder(const Site& site, Settings settings, std::string appDir, ChapterPageRequest request,
              QObject* parent = nullptr);
  // Stops the build and waits for its thread, which never waits for the main thread.
  ~PageBuilder() override;

  // A newer page was asked for: this one changes nothing more.
  void Stop() { stop_.store(true); }
  bool stopped() const { return stop_.load(); }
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
  const Site& site_;
  Settings settings_;
  std::string appDir_;
  ChapterPageRequest request_;
  ChapterPageResult result_;
  std::atomic<bool> stop_{false};
};

}  // namespace qb
