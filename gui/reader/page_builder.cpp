#include "gui/reader/page_builder.h"

#include "net/book_sources.h"
#include "net/client_context.h"
#include "net/http_client.h"

namespace qb {

PageBuilder::PageBuilder(const Site& site, Settings settings, std::string appDir, ChapterPageRequest request,
                         QObject* parent)
    : ReaderThread(site, std::move(settings), std::move(appDir), parent), request_(std::move(request)) {}

PageBuilder::~PageBuilder() {
  Stop();
  wait();
}

void PageBuilder::run() {
  try {
    // The settings of the catalogue window's shared client, with this build's stop flag.
    HttpClient client(WithFetchLimits(HttpOptions::Shared(), settings_));
    client.SetStopFlag(&stop_);
    ClientHarvestContext ctx(client, &site_, settings_, appDir_);
    ctx.SetStopFlag(&stop_);
    ctx.OnStep([this](int by) { emit barStep(by); });
    // A chapter that fails comes from another source of the book (fetch.fallback).
    if (!request_.borrower)
      request_.borrower = FallbackFor(settings_, appDir_, site_, request_.bookAddress, request_.bookName);
    result_ = BuildChapterPage(ctx, site_, request_);
  } catch (const std::exception&) {
    // An error that the shared chapter step does not handle shows the blank page.
    result_ = ChapterPageResult{};
  }
  if (stop_.load()) return;
  const bool shown = result_.end == ChapterPageEnd::Written;
  QMetaObject::invokeMethod(
      this,
      [this, shown] {
        if (!stop_.load()) emit built(shown);
      },
      Qt::QueuedConnection);
}

}  // namespace qb
