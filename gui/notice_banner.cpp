/*
 * Holds the snippet for page ends and lets a background fetch replace it; each fetch shares a stop
 * flag with stops_, so the destructor can stop those still running.
 */
#include "gui/notice_banner.h"

#include <optional>

#include "gui/background.h"
#include "net/http_client.h"
#include "net/notice.h"

namespace qb {

NoticeBanner::~NoticeBanner() {
  for (const auto& stop : stops_) stop->store(true);
}

void NoticeBanner::RefreshBanner(const Settings& settings) {
  if (started_) return;
  html_ = CounterTag(settings);
  started_ = true;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  stops_.push_back(stop);
  RunBeside(
      this,
      [settings, stop]() -> std::optional<std::string> {
        try {
          HttpClient client(WithFetchLimits(HttpOptions::Notice(), settings));
          client.SetStopFlag(stop.get());
          return FetchNotice(client, settings);
        } catch (const std::exception&) {
          return std::nullopt;  // a failed fetch is silent: the pages keep the counter image
        }
      },
      [this, stop](std::optional<std::string> notice) {
        // The flag is compared as a pointer, so only this fetch's entry leaves the list.
        std::erase(stops_, stop);
        if (notice && !stop->load()) html_ = std::move(*notice);
      });
}

}  // namespace qb
