#include "gui/reader/export_runner.h"

#include <algorithm>

#include "base/sites.h"
#include "harvest/site_driver.h"
#include "net/book_sources.h"
#include "net/client_context.h"
#include "net/http_client.h"

namespace qb {

ExportRunner::ExportRunner(const Site& site, Settings settings, std::string appDir, ExportRequest request,
                           QObject* parent)
    : ReaderThread(site, std::move(settings), std::move(appDir), parent), request_(std::move(request)) {}

ExportRunner::ExportRunner(const Site& site, Settings settings, std::string appDir, ExportRequest request,
                           ExportFormat format, TextExportOptions text, QObject* parent)
    : ExportRunner(site, std::move(settings), std::move(appDir), std::move(request), parent) {
  format_ = format;
  request_.text = text;
}

ExportRunner::~ExportRunner() {
  Stop();
  abort_.store(true);
  // Both flags are set before this wait, so it does not last for the rest of the book. It belongs
  // here because run() uses members of this class, which are gone by the time the base destructor
  // runs.
  wait();
}

void ExportRunner::run() {
  const int first = std::max(site_.driver->exportPage.firstEntry, 0);
  const int count = static_cast<int>(std::min(request_.chapters.names.size(), request_.chapters.addresses.size()));
  // One step per entry to export: all of them, or those an unfinished export left.
  int entries = std::max(count - first, 0);
  if (request_.onlyEntries && ExportFormatOf(format_).folder)
    entries = static_cast<int>(std::count_if(request_.onlyEntries->begin(), request_.onlyEntries->end(),
                                             [&](int n) { return n >= first && n < count; }));
  emit barRange(entries);
  try {
    // The settings of the catalogue window's shared client; only the window's
    // going aborts a transfer, Cancel lets the chapter in progress finish.
    HttpClient client(WithFetchLimits(HttpOptions::Shared(), settings_));
    client.SetStopFlag(&abort_);
    client.SetWaitStopFlag(&stop_);  // Cancel ends a retry's wait at once
    // The bar moves per chapter (chapterDone), not within one.
    ClientHarvestContext ctx(client, &site_, settings_, appDir_);
    ctx.SetStopFlag(&abort_);
    const auto progress = [this](const ExportStep& step) {
      if (!abort_.load())
        emit chapterDone(step.entry, step.done, step.total, step.failed, QString::fromStdString(step.rate));
    };
    // A chapter that fails comes from another source of the book (fetch.fallback).
    if (!request_.borrower)
      request_.borrower = FallbackFor(settings_, appDir_, site_, request_.bookAddress, request_.bookName);
    result_ = ExportFormatOf(format_).write(ctx, site_, request_, progress, &stop_);
  } catch (const std::exception& e) {
    result_.end = ExportEnd::Failed;
    result_.error = e.what();
  }
  if (abort_.load()) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!abort_.load()) emit exported();
      },
      Qt::QueuedConnection);
}

}  // namespace qb
