// The fetch worker: harvests a book list or a chapter list beside the main
// thread. It works on its own copies of the lists and never touches a widget:
// the bar moves through queued calls, and the finishing step is handed to the
// main thread as its last act. A stopped worker changes nothing more and its
// results are dropped.
#pragma once

#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/settings.h"
#include "base/textfile.h"
#include "harvest/booklist.h"
#include "harvest/chapters.h"

namespace qb {

class HttpClient;
struct Site;

// What a worker harvests.
enum class JobKind {
  Nothing,      // ends at once without a finishing step
  ChapterList,  // the chapter list of a book, for the reader
  BookList,     // the book list of a category, for the catalogue
};

class FetchWorker final : public QThread {
  Q_OBJECT
 public:
  struct Job {
    JobKind Mode = JobKind::Nothing;
    std::string ItemAddress;     // the book's or the category's address
    std::string ItemName;        // the book's or the category's name
    std::string Folder;          // AppDir
    const Site* site = nullptr;  // the site whose pages are harvested
    Settings settings;
    ListPair Titles;           // the lists to fill: names and addresses (a book list: the current one)
    ListPair Categories;       // a book list: the category pair, which a site filed in blocks rewrites
    bool SelectFirst = false;  // a finished chapter list selects its first title
    ContentsOutcome Contents;  // a chapter list: what its contents page gave
    BookListResult BookList;   // how a book list ended
  };
  // What the finishing steps receive: the worker, and whether the work ran to
  // its end (false: an error escaped the harvest).
  using Finish = std::function<void(FetchWorker*, bool completed)>;

  // Does not start yet (see start()). `finish` runs on the main thread for a
  // chapter list that is complete or a book list; `fail` runs there when an
  // error escapes the harvest, whatever the job.
  FetchWorker(Job job, Finish finish, Finish fail, QObject* parent = nullptr);
  // Stops the worker and waits for its thread, which never waits for the main thread.
  ~FetchWorker() override;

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
  // Where the harvest stands, as the progress window's line of numbers.
  void status(const QString& numbers);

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
