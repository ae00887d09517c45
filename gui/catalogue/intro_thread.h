// The introduction thread: fetches one book's introduction beside the main
// thread, then sets the list's hint and clears its busy mark on the main
// thread. It releases itself when it ends.
#pragma once

#include <QPointer>
#include <QThread>
#include <atomic>
#include <string>

#include "base/settings.h"

namespace qb {

class ListBox;
struct Site;

class IntroThread final : public QThread {
  Q_OBJECT
 public:
  // Starts at once.
  IntroThread(std::string introFile, std::string introAddress, const Site& site, Settings settings, std::string appDir,
            ListBox* hintList, QObject* parent = nullptr);
  // Stops the fetch and waits for the thread, which never waits for the main thread.
  ~IntroThread() override;

  // Aborts a fetch in progress (the program is closing).
  void Stop() { stop_.store(true); }

 protected:
  void run() override;

 private:
  std::string IntroFile;
  std::string IntroAddress;
  const Site& site_;
  Settings settings_;
  std::string appDir_;
  QPointer<ListBox> HintList;  // read on the main thread only
  std::atomic<bool> stop_{false};
};

}  // namespace qb
