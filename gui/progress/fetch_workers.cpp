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

FetchWorker* FetchWorkers::Start(FetchWorker::Job job, FetchWorker::Finish finish, FetchWorker::Finish fail) {
  auto* w = new FetchWorker(std::move(job), std::move(finish), std::move(fail), this);
  connect(w, &QThread::finished, w, &QObject::deleteLater);
  if (QProgressBar* bar = bar_) {
    bar->setRange(0, 100);
    // The bar's slots run on the main thread, where the pointer is read.
    const QPointer<FetchWorker> worker(w);
    auto live = [worker] { return worker && !worker->stopped(); };
    connect(w, &FetchWorker::barMax, bar, [live, bar](int max) {
      if (live()) bar->setMaximum(max);
    });
    connect(w, &FetchWorker::barPosition, bar, [live, bar](int p) {
      if (live()) bar->setValue(p);
    });
    connect(w, &FetchWorker::barStep, bar, [live, bar](int by) {
      if (live()) bar->setValue(std::min(bar->maximum(), bar->value() + by));
    });
  }
  {
    const QPointer<FetchWorker> worker(w);
    connect(w, &FetchWorker::status, this, [this, worker](const QString& numbers) {
      if (worker && !worker->stopped()) emit status(numbers);
    });
  }
  current_ = w;
  w->start();
  return w;
}

void FetchWorkers::StopCurrent() {
  if (FetchWorker* w = current_.data()) w->Stop();
}

void FetchWorkers::StopAll() {
  for (FetchWorker* w : findChildren<FetchWorker*>(Qt::FindDirectChildrenOnly)) w->Stop();
}

}  // namespace qb
