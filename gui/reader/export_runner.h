// Exports the reader's book beside the window (F10, F11): every exported
// entry fetched and written as a linked page, with a client of its own. The
// window moves the progress window's bar on `chapterDone` and learns the end
// from `finished`. Cancel (Stop) ends the export after the chapter in
// progress: the pages written so far stay and index.htm is complete. It
// releases itself when it ends.
#pragma once

#include <QThread>
#include <atomic>
#include <string>

#include "base/settings.h"
#include "harvest/export_book.h"

namespace qb {

struct Site;

class ExportRunner final : public QThread {
  Q_OBJECT
 public:
  // Does not start yet (see start()).
  ExportRunner(const Site& site, Settings settings, std::string appDir, ExportRequest request,
               QObject* parent = nullptr);
  // Ends the export at once (the transfer in progress too) and waits for its
  // thread, which never waits for the main thread.
  ~ExportRunner() override;

  // Cancel: no entry after the one in progress is exported.
  void Stop() { stop_.store(true); }
  bool stopped() const { return stop_.load(); }
  // Read once `exported` has arrived.
  const ExportResult& result() const { return result_; }

 signals:
  // The bar's range: one step per exported entry (sent before the first).
  void barRange(int total);
  // The page of `entry` is written; `done` of `total` entries are.
  void chapterDone(int entry, int done, int total, bool failed);
  // The export has ended (on the main thread); see result().
  void exported();

 protected:
  void run() override;

 private:
  const Site& site_;
  Settings settings_;
  std::string appDir_;
  ExportRequest request_;
  ExportResult result_;
  std::atomic<bool> stop_{false};   // Cancel: looked at between entries
  std::atomic<bool> abort_{false};  // the window goes: the transfer in progress ends too
};

}  // namespace qb
