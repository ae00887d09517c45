#include "gui/progress/fetch_workers.h"

#include <QProgressBar>
#include <algorithm>

namespace qb {

FetchWorkers::FetchWorkers(QProgressBar* bar, QObject* parent) : QObject(parent), bar_(bar) {}

FetchWorkers::~FetchWorkers() {
  // The workers are children: stopping them all first lets them end together
  // while each child's destructor waits for its own thread.
  StopAll();
}

TDownloadBar* FetchWorkers::Start(TDownloadBar::Job job, TDownloadBar::Finish finish, TDownloadBar::Finish fail) {
  auto* w = new TDownloadBar(std::move(job), std::move(finish), std::move(fail), this);
  connect(w, &QThread::finished, w, &QObject::deleteLater);
  if (QProgressBar* bar = bar_) {
    bar->setRange(0, 100);
    // The bar's slots run on the main thread, where the pointer is read.
    const QPointer<TDownloadBar> worker(w);
    auto live = [worker] { return worker && !worker->stopped(); };
    connect(w, &TDownloadBar::barMax, bar, [live, bar](int max) {
      if (live()) bar->setMaximum(max);
    });
    connect(w, &TDownloadBar::barPosition, bar, [live, bar](int p) {
      if (live()) bar->setValue(p);
    });
    connect(w, &TDownloadBar::barStep, bar, [live, bar](int by) {
      if (live()) bar->setValue(std::min(bar->maximum(), bar->value() + by));
    });
  }
  {
    const QPointer<TDownloadBar> worker(w);
    connect(w, &TDownloadBar::status, this, [this, worker](const QString& numbers) {
      if (worker && !worker->stopped()) emit status(numbers);
    });
  }
  current_ = w;
  w->start();
  return w;
}

void FetchWorkers::StopCurrent() {
  if (TDownloadBar* w = current_.data()) w->Stop();
}

void FetchWorkers::StopAll() {
  for (TDownloadBar* w : findChildren<TDownloadBar*>(Qt::FindDirectChildrenOnly)) w->Stop();
}

}  // namespace qb
