#include "gui/reader/read_ahead.h"

#include "harvest/chapter_fetch.h"
#include "net/client_context.h"
#include "net/http_client.h"

namespace qb {

ReadAhead::ReadAhead(const Site& site, Settings settings, std::string appDir, ChapterPageRequest request,
                     QObject* parent)
    : ReaderThread(site, std::move(settings), std::move(appDir), parent), request_(std::move(request)) {}

ReadAhead::~ReadAhead() {
  Stop();
  wait();
}

bool ReadAhead::Wanted(const Settings& settings) {
  const FetchTuning tuning = ReadFetchTuning(settings);
  return tuning.prefetch && tuning.cacheChapters && tuning.cacheMaxBytes > 0;
}

void ReadAhead::run() {
  try {
    // The reader's own client settings, with this read-ahead's stop flag.
    HttpClient client(WithFetchLimits(HttpOptions::Shared(), settings_));
    client.SetStopFlag(&stop_);
    ClientHarvestContext ctx(client, &site_, settings_, appDir_);
    ctx.SetStopFlag(&stop_);
    // Scratch files of its own: the reader's tmp.htm is the page on screen.
    cached_.store(ReadAheadChapter(ctx, site_, request_));
  } catch (const std::exception&) {
    // A read-ahead that fails leaves the chapter to the reader.
  }
}

}  // namespace qb
