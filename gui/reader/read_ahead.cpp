#include "gui/reader/read_ahead.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/settings.h"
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
    const int entries = static_cast<int>(std::min(request_.chapters.names.size(), request_.chapters.addresses.size()));
    const int count = std::clamp(std::min(ReadFetchTuning(settings_).concurrency, entries - request_.index), 1, 32);
    std::vector<std::unique_ptr<HarvestContext::FetchSlot>> siblings;
    for (int i = 0; count > 1 && i < count; ++i) {
      auto slot = ctx.NewFetchSlot(count);
      if (!slot) break;
      siblings.push_back(std::move(slot));
    }
    if (siblings.size() < 2) {
      // Scratch files of its own: the reader's tmp.htm is the page on screen.
      cached_.store(ReadAheadChapter(ctx, site_, request_));
      return;
    }
    // Each slot takes the next entry not taken yet, so the entries are asked
    // for in chapter order, as many at once as there are siblings.
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (const auto& slot : siblings) {
      threads.emplace_back([this, &next, count, context = &slot->context()] {
        for (int k; !stop_.load() && (k = next.fetch_add(1)) < count;) {
          try {
            const bool kept = ReadAheadChapter(*context, site_, request_, request_.index + k);
            if (k == 0) cached_.store(kept);
          } catch (const std::exception&) {
            // That entry is left to the reader.
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
  } catch (const std::exception&) {
    // A read-ahead that fails leaves the chapter to the reader.
  }
}

}  // namespace qb
