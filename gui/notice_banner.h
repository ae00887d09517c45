// BannerHtml, the snippet that ends every composed page, and the notice thread
// NoticeThread that replaces it with the maker's notice. The text is only ever read
// and replaced on the main thread, as a whole.
#pragma once

#include <QObject>
#include <QThread>
#include <atomic>
#include <string>

#include "base/settings.h"

namespace qb {

class NoticeBanner final : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Stops every notice thread still running and waits for it.
  ~NoticeBanner() override;

  const std::string& BannerHtml() const { return html_; }
  // Replaced as a whole (the export puts its own footer here for a while).
  void SetBannerHtml(std::string html) { html_ = std::move(html); }

  // RefreshBanner: unless the notice fetch was started already, the banner
  // becomes the counter image tag and a NoticeThread thread fetches the notice.
  void RefreshBanner(const Settings& settings);
  bool NoticeStarted() const { return started_; }
  // The next RefreshBanner fetches the notice again.
  void ClearNoticeStarted() { started_ = false; }

 private:
  std::string html_;
  bool started_ = false;
};

// Fetches the notice page with a client of its own and hands the cleaned body
// to the banner on the main thread; a failed fetch changes nothing. It
// releases itself when it ends.
class NoticeThread final : public QThread {
  Q_OBJECT
 public:
  // Starts at once.
  NoticeThread(Settings settings, NoticeBanner* banner);
  ~NoticeThread() override;
  void Stop() { stop_.store(true); }

 protected:
  void run() override;

 private:
  Settings settings_;
  NoticeBanner* banner_;  // the parent; used on the main thread only
  std::atomic<bool> stop_{false};
};

}  // namespace qb
