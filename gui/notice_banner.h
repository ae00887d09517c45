// BannerHtml, the snippet that ends every composed page, and its replacement
// by the maker's notice, fetched beside the window. The text is only ever read
// and replaced on the main thread, as a whole.
#pragma once

#include <QObject>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/settings.h"

namespace qb {

class NoticeBanner final : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Stops every notice fetch still running; what they would bring is dropped.
  ~NoticeBanner() override;

  const std::string& BannerHtml() const { return html_; }
  // Replaced as a whole (the export puts its own footer here for a while).
  void SetBannerHtml(std::string html) { html_ = std::move(html); }

  // RefreshBanner: unless the notice fetch was started already, the banner
  // becomes the counter image tag and the notice is fetched beside the window
  // with a client of its own; the cleaned body then replaces the banner (a
  // failed fetch changes nothing, and of several fetches the last to end wins).
  void RefreshBanner(const Settings& settings);
  bool NoticeStarted() const { return started_; }
  // The next RefreshBanner fetches the notice again.
  void ClearNoticeStarted() { started_ = false; }

 private:
  std::string html_;
  bool started_ = false;
  std::vector<std::shared_ptr<std::atomic<bool>>> stops_;  // one per fetch started
};

}  // namespace qb
