#include "gui/notice_banner.h"

#include <optional>

#include "net/http_client.h"
#include "net/notice.h"

namespace qb {

NoticeBanner::~NoticeBanner() {
  for (NoticeThread* thread : findChildren<NoticeThread*>(Qt::FindDirectChildrenOnly)) thread->Stop();
  // The threads are children: each one's destructor waits for it.
}

void NoticeBanner::RefreshBanner(const Settings& settings) {
  if (started_) return;
  html_ = CounterTag(settings);
  started_ = true;
  new NoticeThread(settings, this);
}

NoticeThread::NoticeThread(Settings settings, NoticeBanner* banner)
    : QThread(banner), settings_(std::move(settings)), banner_(banner) {
  connect(this, &QThread::finished, this, &QObject::deleteLater);
  start();
}

NoticeThread::~NoticeThread() {
  Stop();
  wait();
}

void NoticeThread::run() {
  std::optional<std::string> notice;
  try {
    HttpClient client(WithFetchLimits(HttpOptions::Notice(), settings_));
    client.SetStopFlag(&stop_);
    notice = FetchNotice(client, settings_);
  } catch (const std::exception&) {
    notice.reset();  // a failed fetch is silent: the pages keep the counter image
  }
  if (!notice || stop_.load()) return;
  // The thread that ends last sets the final text.
  QMetaObject::invokeMethod(
      this, [this, text = std::move(*notice)]() mutable { banner_->SetBannerHtml(std::move(text)); },
      Qt::QueuedConnection);
}

}  // namespace qb
