#include "gui/progress/fetch_worker.h"

#include "base/sites.h"
#include "gui/progress/progress_window.h"
#include "harvest/booklist.h"
#include "harvest/chapters.h"
#include "harvest/harvest.h"
#include "net/client_context.h"
#include "net/fetch.h"
#include "net/http_client.h"

namespace qb {

class FetchWorker::Context final : public HarvestContext {
 public:
  Context(FetchWorker& worker, const Site* site) : w_(worker), site_(site) {}

  // Each request for the site's base (http_client.h: a public site may not lead to local addresses).
  void FetchPage(const std::string& url, std::string& page) override {
    FetchSitePage(*w_.http_, url, site_, page, SiteOrigin(settings(), site_, url));
  }
  void FetchRaw(const std::string& url, std::string& body) override {
    w_.http_->Get(url, body, SiteOrigin(settings(), site_, url));
  }
  // The body handed on as it arrives: a contents page is cut while it comes.
  void FetchRawPieces(const std::string& url, BodySink& sink) override {
    w_.http_->GetPieces(url, sink, SiteOrigin(settings(), site_, url));
  }
  void Fetch(const PageRequest& request, std::string& body) override {
    body.clear();
    w_.http_->Send(request, body, SiteOrigin(settings(), site_, request.url));
  }
  // A page's leftover work runs while the next page is awaited (a rule site's contents over pages).
  void FetchWhile(const PageRequest& request, std::string& body, std::function<void()>& meanwhile) override {
    body.clear();
    w_.http_->Send(request, body, SiteOrigin(settings(), site_, request.url), meanwhile);
  }
  std::string LastContentType() const override { return w_.http_->LastContentType(); }
  // Through the worker's own client, so that Stop aborts the download too.
  bool SaveUrlToFile(const std::string& url, const std::string& gbkFile) override {
    return !Stopped() && qb::SaveUrlToFile(*w_.http_, url, gbkFile, SiteOrigin(settings(), site_, url));
  }
  void SetBarMax(int max) override {
    if (!Stopped()) emit w_.barMax(max);
  }
  void SetBarPosition(int position) override {
    if (!Stopped()) emit w_.barPosition(position);
  }
  void StepBar(int by) override {
    if (!Stopped()) emit w_.barStep(by);
  }
  void OnStatus(const HarvestStatus& status) override {
    if (!Stopped()) emit w_.status(NumbersLine(status));
  }
  bool Stopped() const override { return w_.stop_.load(); }
  const Settings& settings() const override { return w_.job_.settings; }
  const std::string& appDir() const override { return w_.job_.Folder; }
  // The stop flag is atomic, and the job's settings and folder do not change while it runs.
  bool AllowsWorkBeside() const override { return true; }
  // A sibling of the worker's client under its stop flag: a book list whose
  // pages are known ahead fetches several at once.
  std::unique_ptr<FetchSlot> NewFetchSlot(int count) override {
    return NewClientFetchSlot(*w_.http_, site_, settings(), appDir(), &w_.stop_, count);
  }

 private:
  FetchWorker& w_;
  const Site* site_;
};

FetchWorker::FetchWorker(Job job, Finish finish, Finish fail, QObject* parent)
    : QThread(parent), job_(std::move(job)), finish_(std::move(finish)), fail_(std::move(fail)) {
  // Chapter lists get a client of the library's defaults (no redirects); book
  // lists one with the shared client's settings. Either way the worker owns it,
  // so stopping it can never disturb another fetch.
  http_ = std::make_unique<HttpClient>(WithFetchLimits(
      job_.Mode == JobKind::BookList ? HttpOptions::Shared() : HttpOptions::ChapterList(), job_.settings));
  http_->SetStopFlag(&stop_);
}

FetchWorker::~FetchWorker() {
  Stop();
  wait();
}

void FetchWorker::Stop() { stop_.store(true); }

void FetchWorker::run() {
  // The finishing step runs on the main thread after the harvest: this object
  // lives there, so the call is dropped if it is released first, and a worker
  // stopped meanwhile hands nothing over.
  auto onMain = [this](const Finish& step, bool completed) {
    if (stop_.load() || !step) return;
    QMetaObject::invokeMethod(
        this,
        [this, step, completed] {
          if (!stop_.load()) step(this, completed);
        },
        Qt::QueuedConnection);
  };
  try {
    emit barPosition(0);
    if (!job_.site) return;
    Context ctx(*this, job_.site);
    if (job_.Mode == JobKind::ChapterList) {
      const ChapterListEnd end =
          HarvestChapterList(ctx, *job_.site, job_.ItemAddress, job_.ItemName, job_.Titles, job_.Contents);
      job_.SelectFirst = end == ChapterListEnd::Finished;
      if (end != ChapterListEnd::Nothing) onMain(finish_, true);
    } else if (job_.Mode == JobKind::BookList) {
      job_.BookList = UpdateBookList(ctx, *job_.site, job_.ItemName, job_.ItemAddress, job_.Titles, job_.Categories);
      onMain(finish_, true);
    }
  } catch (const std::exception& e) {
    error_ = e.what();
    onMain(fail_, false);
  }
}

}  // namespace qb
