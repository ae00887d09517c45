// The fetch worker: harvests a book list (mode 9) or a chapter list (modes 1-4)
// beside the main thread. It works on its own copies of the lists and never
// touches a widget: the bar moves through queued calls, and the finishing step
// runs on the main thread while the worker waits for it. A stopped worker
// changes nothing more and its results are dropped.
#pragma once

#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/settings.h"
#include "base/textfile.h"

namespace qb {

class HttpClient;
struct Site;

class TDownloadBar final : public QThread {
  Q_OBJECT
 public:
  struct Job {
    int Mode = 0;               // 0 nothing; 1-4 a chapter list of that site; 9 a book list
    std::string ItemAddress;    // the book's or the category's address
    std::string ItemName;       // the book's or the category's name
    std::string Folder;         // AppDir
    const Site* site = nullptr; // mode 9: the catalogue's site
    Settings settings;
    ListPair Titles;            // the lists to fill: names and addresses (mode 9: the current book list)
    ListPair Categories;        // mode 9: the category pair, which the 言情小说吧 update rewrites
    bool SelectFirst = false;   // a finished chapter list selects its first title
  };
  // What the finishing steps receive: the worker, and whether the work ran to
  // its end (false: an error escaped the harvest).
  using Finish = std::function<void(TDownloadBar*, bool completed)>;

  // Starts at once. `finish` runs on the main thread for a chapter list that is
  // complete (modes 1-4) or a book list (mode 9); `fail` runs there when an
  // error escapes the harvest, whatever the mode.
  TDownloadBar(Job job, Finish finish, Finish fail, QObject* parent = nullptr);
  ~TDownloadBar() override;

  // From the main thread: the worker changes nothing more, and a transfer in
  // progress is aborted. Stopping twice, or after the end, does nothing.
  void Stop();
  bool stopped() const { return stop_.load(); }

  // The results, read by the finishing steps on the main thread.
  Job& job() { return job_; }
  const std::string& error() const { return error_; }

 signals:
  void barMax(int max);
  void barPosition(int position);
  void barStep(int by);

 protected:
  void run() override;

 private:
  class Context;
  Job job_;
  Finish finish_, fail_;
  std::unique_ptr<HttpClient> http_;
  std::atomic<bool> stop_{false};
  std::string error_;
};

}  // namespace qb
