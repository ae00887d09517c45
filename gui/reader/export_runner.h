// Exports the reader's book beside the window (F10, F11): every exported
// entry fetched and written as a linked page, with a client of its own. The
// window moves the progress window's bar on `chapterDone` and learns the end
// from `exported`. Cancel (Stop) ends the export after the chapter in
// progress: the pages written so far stay, and index.htm lists them (see
// ExportBook). It releases itself when it ends.
//
// The same runner writes the book as one EPUB or text file (the reader's
// menu); Cancel then leaves no file at all.
#pragma once

#include <atomic>
#include <string>

#include "base/settings.h"
#include "gui/reader/reader_thread.h"
#include "export/export_chapter.h"
#include "export/export_table.h"

namespace qb {

struct Site;

class ExportRunner final : public ReaderThread {
  Q_OBJECT
 public:
  // Does not start yet (see start()).
  ExportRunner(const Site& site, Settings settings, std::string appDir, ExportRequest request,
               QObject* parent = nullptr);
  // An export as `format` (the text one with `text`'s encoding and line ends).
  ExportRunner(const Site& site, Settings settings, std::string appDir, ExportRequest request, ExportFormat format,
               TextExportOptions text = {}, QObject* parent = nullptr);
  // Ends the export at once (the transfer in progress too) and waits for its
  // thread, which never waits for the main thread.
  ~ExportRunner() override;

  // Stop() is Cancel: no entry after the one in progress is exported.
  ExportFormat format() const { return format_; }
  // Read once `exported` has arrived.
  const ExportResult& result() const { return result_; }

 signals:
  // The bar's range: one step per entry this export writes (sent before the first).
  void barRange(int total);
  // The page of `entry` is written; `done` of `total` entries are, at `rate`
  // ("3.5 章/秒，约 3 分钟"; empty until there is one).
  void chapterDone(int entry, int done, int total, bool failed, const QString& rate);
  // The export has ended (on the main thread); see result().
  void exported();

 protected:
  void run() override;

 private:
  ExportRequest request_;
  ExportFormat format_ = ExportFormat::Html;
  ExportResult result_;
  // stop_ (Cancel) is looked at between entries.
  std::atomic<bool> abort_{false};  // the window goes: the transfer in progress ends too
};

}  // namespace qb
