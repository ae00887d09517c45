// What the reader's threads beside the window share: the site, the settings
// and the program folder they work with, a stop flag, and their release when
// they end. A subclass stops and waits for its thread in its own destructor,
// as its run() uses the subclass's members.
#pragma once

#include <QThread>
#include <atomic>
#include <string>
#include <utility>

#include "base/settings.h"

namespace qb {

struct Site;

class ReaderThread : public QThread {
 public:
  // What stopping means is the subclass's to say; the thread looks at the flag.
  void Stop() { stop_.store(true); }
  bool stopped() const { return stop_.load(); }

 protected:
  // Does not start yet (see start()).
  ReaderThread(const Site& site, Settings settings, std::string appDir, QObject* parent)
      : QThread(parent), site_(site), settings_(std::move(settings)), appDir_(std::move(appDir)) {
    connect(this, &QThread::finished, this, &QObject::deleteLater);
  }

  const Site& site_;
  Settings settings_;
  std::string appDir_;
  std::atomic<bool> stop_{false};
};

}  // namespace qb
