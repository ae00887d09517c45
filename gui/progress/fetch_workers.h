// The one owner of the fetch workers: it starts each with the progress
// window's bar, keeps the latest as CurrentWorker, and releases every worker
// once its thread has ended.
#pragma once

#include <QObject>
#include <QPointer>

#include "gui/progress/fetch_worker.h"

class QProgressBar;

namespace qb {

class FetchWorkers final : public QObject {
  Q_OBJECT
 public:
  explicit FetchWorkers(QProgressBar* bar, QObject* parent = nullptr);
  // Stops every worker still running, then waits for their threads.
  ~FetchWorkers() override;

  // Starts a worker and makes it the current one. The bar is reset and then
  // follows the worker until it is stopped.
  FetchWorker* Start(FetchWorker::Job job, FetchWorker::Finish finish, FetchWorker::Finish fail);

  // The latest worker; nullptr once it has ended and been released.
  FetchWorker* Current() const { return current_.data(); }
  void StopCurrent();
  // Every worker still running changes nothing more (the program is closing).
  void StopAll();

 signals:
  // The current worker's line of numbers (see NumbersLine); a stopped worker's never comes.
  void status(const QString& numbers);

 private:
  QProgressBar* bar_;
  QPointer<FetchWorker> current_;
};

}  // namespace qb
