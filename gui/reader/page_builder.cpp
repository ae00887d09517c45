#include "gui/reader/page_builder.h"

#include "harvest/harvest.h"
#include "net/fetch.h"
#include "net/http_client.h"

namespace qb {

class PageBuilder::Context final : public HarvestContext {
 public:
  Context(PageBuilder& builder, HttpClient& client) : b_(builder), client_(client) {}
  void FetchPage(const std::string& url, std::string& page) override { FetchSitePage(client_, url, &b_.site_, page); }
  void FetchRaw(const std::string& url, std::string& body) override { client_.Get(url, body); }
  bool SaveUrlToFile(const std::string& url, const std::string& gbkFile) override {
    return !Stopped() && qb::SaveUrlToFile(client_, url, gbkFile);
  }
  void SetBarMax(int) override {}
  void SetBarPosition(int) override {}
  void StepBar(int by) override {
    if (!Stopped()) emit b_.barStep(by);
  }
  bool Stopped() const override { return b_.stop_.load(); }
  const Settings& settings() const override { return b_.settings_; }
  const std::string& appDir() const override { return b_.appDir_; }

 private:
  PageBuilder& b_;
  HttpClient& client_;
};

PageBuilder::PageBuilder(const Site& site, Settings settings, std::string appDir, ChapterPageRequest request,
                         QObject* parent)
    : QThread(parent),
      site_(site),
      settings_(std::move(settings)),
      appDir_(std::move(appDir)),
      request_(std::move(request)) {
  connect(this, &QThread::finished, this, &QObject::deleteLater);
}

PageBuilder::~PageBuilder() {
  Stop();
  wait();
}

void PageBuilder::run() {
  try {
    // The settings of the catalogue window's shared client, with this build's stop flag.
    HttpClient client(WithFetchLimits(HttpOptions::Shared(), settings_));
    client.SetStopFlag(&stop_);
    Context ctx(*this, client);
    result_ = BuildChapterPage(ctx, site_, request_);
  } catch (const std::exception&) {
    // An error that the site's routine does not handle shows the blank page.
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
