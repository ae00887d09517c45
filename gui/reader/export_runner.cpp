#include "gui/reader/export_runner.h"

#include <algorithm>

#include "base/sites.h"
#include "harvest/harvest.h"
#include "harvest/site_driver.h"
#include "net/fetch.h"
#include "net/http_client.h"

namespace qb {

class ExportRunner::Context final : public HarvestContext {
 public:
  Context(ExportRunner& runner, HttpClient& client) : r_(runner), client_(client) {}
  void FetchPage(const std::string& url, std::string& page) override { FetchSitePage(client_, url, &r_.site_, page); }
  void FetchRaw(const std::string& url, std::string& body) override { client_.Get(url, body); }
  bool SaveUrlToFile(const std::string& url, const std::string& gbkFile) override {
    return !Stopped() && qb::SaveUrlToFile(client_, url, gbkFile);
  }
  // The bar moves per chapter (chapterDone), not within one.
  void SetBarMax(int) override {}
  void SetBarPosition(int) override {}
  void StepBar(int) override {}
  bool Stopped() const override { return r_.abort_.load(); }
  const Settings& settings() const override { return r_.settings_; }
  const std::string& appDir() const override { return r_.appDir_; }

 private:
  ExportRunner& r_;
  HttpClient& client_;
};

ExportRunner::ExportRunner(const Site& site, Settings settings, std::string appDir, ExportRequest request,
                           QObject* parent)
    : QThread(parent),
      site_(site),
      settings_(std::move(settings)),
      appDir_(std::move(appDir)),
      request_(std::move(request)) {
  connect(this, &QThread::finished, this, &QObject::deleteLater);
}

ExportRunner::~ExportRunner() {
  Stop();
  abort_.store(true);
  wait();
}

void ExportRunner::run() {
  const int first = std::max(site_.driver->exportPage.firstEntry, 0);
  const int count = static_cast<int>(std::min(request_.chapters.names.size(), request_.chapters.addresses.size()));
  emit barRange(std::max(count - first, 0));
  try {
    // The settings of the catalogue window's shared client; only the window's
    // going aborts a transfer, Cancel lets the chapter in progress finish.
    HttpClient client(WithFetchLimits(HttpOptions::Shared(), settings_));
    client.SetStopFlag(&abort_);
    Context ctx(*this, client);
    result_ = ExportBook(
        ctx, site_, request_,
        [this](const ExportStep& step) {
          if (!abort_.load()) emit chapterDone(step.entry, step.done, step.total, step.failed);
        },
        &stop_);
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
