#include "harvest/booklist.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <string_view>
#include <utility>

#include "base/catalogue_files.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/duowan.h"
#include "harvest/feiku.h"
#include "harvest/harvest.h"
#include "harvest/intro.h"
#include "harvest/yanqing.h"
#include "harvest/yuedu.h"
#include "net/http_client.h"

namespace qb {
namespace {

constexpr size_t kBlock = 5000;

// A page that arrives empty is cut as an empty page, never as the one before.
// False when the fetch failed (or the worker was stopped meanwhile).
bool Fetch(HarvestContext& ctx, const std::string& url, std::string& page) {
  page.clear();
  try {
    ctx.FetchPage(url, page);
  } catch (const FetchError&) {
    return false;
  }
  return !ctx.Stopped();
}

void Insert(ListPair& books, size_t at, std::string name, std::string address) {
  books.names.insert(books.names.begin() + static_cast<std::ptrdiff_t>(at), std::move(name));
  books.addresses.insert(books.addresses.begin() + static_cast<std::ptrdiff_t>(at), std::move(address));
}

void Append(ListPair& books, std::string name, std::string address) {
  books.names.push_back(std::move(name));
  books.addresses.push_back(std::move(address));
}

// Incremental update: with a stop line each new book goes in at `k`; meeting
// the stop line ends the update (false).
bool TakeBook(ListPair& books, const std::string* stopLine, size_t& k, std::string name, std::string address) {
  if (!stopLine) {
    Append(books, std::move(name), std::move(address));
    return true;
  }
  if (name == *stopLine) return false;
  Insert(books, k++, std::move(name), std::move(address));
  return true;
}

// False when the update was stopped.
bool UpdateDuowan(HarvestContext& ctx, const std::string& categoryAddress, ListPair& books) {
  const std::string stopLine = books.names.empty() ? std::string() : books.names.front();
  const std::string* stop = books.names.empty() ? nullptr : &stopLine;
  ctx.SetBarMax(100);
  std::string page;
  for (int n = 1;; ++n) {
    if (ctx.Stopped()) return false;
    ctx.StepBar(1);
    if (!Fetch(ctx, DuowanBookListPageUrl(categoryAddress, n), page)) break;
    DuowanBookListPage cut = CutDuowanBookListPage(page, ctx.settings().SiteBase(1));
    // The new books of each page go in at the top, above those of earlier pages.
    size_t k = 0;
    bool metStopLine = false;
    for (size_t i = 0; i < cut.books.names.size() && !metStopLine; ++i)
      metStopLine = !TakeBook(books, stop, k, std::move(cut.books.names[i]), std::move(cut.books.addresses[i]));
    if (metStopLine) break;
    if (!cut.nextPage) throw std::runtime_error("book list: the pager's page number cannot be read");
    if (*cut.nextPage < n + 1) break;
  }
  if (ctx.Stopped()) return false;
  ctx.SetBarPosition(100);
  return true;
}

// Writes a book's introduction unless its file exists: each line, then CR, then CR LF.
void WriteYueduIntro(HarvestContext& ctx, const Site& site, const std::string& number, const std::string& intro) {
  if (intro.empty()) return;
  const std::string seeDir = ctx.appDir() + "see\\";
  EnsureFolder(IntroFolder(seeDir, site));
  const std::string path = IntroFilePath(seeDir, site, number);
  if (PathExists(path)) return;
  Lines lines = SplitLines(intro);
  for (std::string& line : lines) line += '\r';
  SaveLines(path, lines);
}

bool UpdateYuedu(HarvestContext& ctx, const Site& site, const std::string& categoryAddress, ListPair& books) {
  const std::string stopLine = books.names.empty() ? std::string() : books.names.front();
  const std::string* stop = books.names.empty() ? nullptr : &stopLine;
  // The new books of every page go in one after the other, in the site's order.
  size_t k = 0;
  int total = 0;
  ctx.SetBarMax(100);
  std::string page;
  for (int n = 1;; ++n) {
    if (ctx.Stopped()) return false;
    ctx.StepBar(1);
    if (!Fetch(ctx, YueduBookListPageUrl(ctx.settings(), categoryAddress, n), page)) break;
    YueduBookListPage cut = CutYueduBookListPage(page);
    bool metStopLine = false;
    for (size_t i = 0; i < cut.books.names.size(); ++i) {
      if (!TakeBook(books, stop, k, std::move(cut.books.names[i]), cut.books.addresses[i])) {
        metStopLine = true;
        break;
      }
      if (ctx.Stopped()) return false;
      WriteYueduIntro(ctx, site, cut.books.addresses[i], cut.intros[i]);
    }
    if (metStopLine) break;
    if (total == 0) {
      if (!cut.pageCount) break;
      total = *cut.pageCount;
    }
    if (n + 1 > total) break;
  }
  if (ctx.Stopped()) return false;
  ctx.SetBarPosition(100);
  return true;
}

// A category's book files, in the site's folder (made when missing).
void SaveBooks(HarvestContext& ctx, const Site& site, const std::string& category, const ListPair& books) {
  EnsureFolder(SiteFolder(ctx.appDir(), site));
  SaveBookFiles(ctx.appDir(), site, category, books);
}

// Saves the block in progress under the last category line.
bool SaveBlock(HarvestContext& ctx, const Site& site, const ListPair& books, const ListPair& categories) {
  if (ctx.Stopped()) return false;
  SaveBooks(ctx, site, categories.names.back(), books);
  return true;
}

// Cuts the pages of the list and files their rows into blocks, in the order
// the pages come. For big pages, where the context allows, both run beside the
// walk, on two threads that pass each page from one to the other, so that
// the walk only fetches; otherwise each page is cut and filed as it is added.
// The lists belong to the filer until Finish returns.
class YanqingFiler final {
 public:
  YanqingFiler(HarvestContext& ctx, const Site& site, ListPair& books, ListPair& categories)
      : ctx_(ctx), site_(site), books_(books), categories_(categories), mayGoBeside_(ctx.AllowsWorkBeside()) {}
  YanqingFiler(const YanqingFiler&) = delete;
  YanqingFiler& operator=(const YanqingFiler&) = delete;
  ~YanqingFiler() {
    try {
      Finish();
    } catch (...) {
      // Already leaving by an exception of the walk.
    }
  }

  // Hands over a page, waiting while a few are still being cut or filed.
  // False once the filing has ended (a stop, or an error that Finish rethrows).
  bool Add(std::string page) {
    if (!beside_) {
      if (ended_) return false;
      if (mayGoBeside_ && page.size() >= kBesideBytes) GoBeside();
    }
    if (!beside_) {
      ListPair rows = CutYanqingBookListPage(page);
      ended_ = !File(rows);
      return !ended_;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ended_ || inFlight_ < kPagesInFlight; });
    if (ended_) return false;
    pages_.push_back(std::move(page));
    ++inFlight_;
    changed_.notify_all();
    return true;
  }

  // Waits until every page added is filed, or the filing has ended; rethrows
  // what cutting or filing threw.
  void Finish() {
    if (!beside_ || finished_) return;
    finished_ = true;
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    cutting_.wait();
    filing_.wait();
    cutting_.get();
    filing_.get();
  }

 private:
  static constexpr size_t kPagesInFlight = 3;
  // Pages from this size on are worth the hand-overs between threads; smaller
  // ones are cut and filed faster here than a thread wakes up for them.
  static constexpr size_t kBesideBytes = 128 * 1024;

  // Starts cutting and filing beside the walk, once for all: every page
  // before has been filed here already, so the order holds.
  void GoBeside() {
    mayGoBeside_ = false;
    try {
      cutting_ = std::async(std::launch::async, [this] { CutPages(); });
      filing_ = std::async(std::launch::async, [this] { FileRows(); });
      beside_ = true;
    } catch (const std::system_error&) {
      // No thread to be had: everything stays here.
      End();
      if (cutting_.valid()) cutting_.wait();
      ended_ = false;
    }
  }

  // Appends the rows; a full block gets its files, the next block's name,
  // fenlei.ml, and an empty list. False when a stop ended the filing.
  bool File(ListPair& rows) {
    for (size_t i = 0; i < rows.names.size(); ++i) {
      Append(books_, std::move(rows.names[i]), std::move(rows.addresses[i]));
      if (books_.names.size() < kBlock) continue;
      if (!SaveBlock(ctx_, site_, books_, categories_)) return false;
      categories_.names.push_back(std::to_string((categories_.names.size() + 1) * kBlock));
      SaveCategoryFiles(ctx_.appDir(), site_, categories_);
      books_ = {};
      books_.names.reserve(kBlock);
      books_.addresses.reserve(kBlock);
    }
    return true;
  }

  void End() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
  }

  // Ends the filing when the task throws, so that nobody waits on it.
  template <class Task>
  void EndingOnError(Task&& task) {
    try {
      task();
    } catch (...) {
      End();
      throw;
    }
  }

  void CutPages() {
    EndingOnError([this] {
      std::unique_lock lock(mutex_);
      for (;;) {
        changed_.wait(lock, [this] { return ended_ || closing_ || !pages_.empty(); });
        if (ended_ || pages_.empty()) break;
        std::string page = std::move(pages_.front());
        pages_.pop_front();
        lock.unlock();
        ListPair rows = CutYanqingBookListPage(page);
        lock.lock();
        rows_.push_back(std::move(rows));
        changed_.notify_all();
      }
      cutDone_ = true;
      changed_.notify_all();
    });
  }

  void FileRows() {
    EndingOnError([this] {
      std::unique_lock lock(mutex_);
      for (;;) {
        changed_.wait(lock, [this] { return ended_ || cutDone_ || !rows_.empty(); });
        if (ended_ || rows_.empty()) break;
        ListPair rows = std::move(rows_.front());
        rows_.pop_front();
        lock.unlock();
        const bool filed = !ctx_.Stopped() && File(rows);
        lock.lock();
        --inFlight_;
        if (!filed) ended_ = true;
        changed_.notify_all();
      }
    });
  }

  HarvestContext& ctx_;
  const Site& site_;
  ListPair& books_;
  ListPair& categories_;
  bool mayGoBeside_;
  bool beside_ = false;
  bool finished_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> pages_;  // fetched, to be cut
  std::deque<ListPair> rows_;      // cut, to be filed
  size_t inFlight_ = 0;            // pages added and not yet filed
  bool closing_ = false;           // no page comes any more
  bool cutDone_ = false;           // every page added is cut
  bool ended_ = false;             // the filing ended before its pages did
  std::future<void> cutting_, filing_;
};

// The walk fetches the pages one after the other, as they are needed; the
// filer cuts and files them, beside the walk where the context allows. Only a
// page with books is followed by another.
void UpdateYanqing(HarvestContext& ctx, const Site& site, ListPair& books, ListPair& categories) {
  ctx.SetBarMax(100);
  books = {};
  categories = {};
  categories.names.push_back(std::to_string(kBlock));
  {
    YanqingFiler filer(ctx, site, books, categories);
    std::string page;
    for (int n = 1;; ++n) {
      if (ctx.Stopped()) return;
      if (!Fetch(ctx, YanqingBookListPageUrl(ctx.settings(), n), page) || page.empty()) break;
      ctx.StepBar(1);
      const bool followed = YanqingBookListPageHasBooks(page);
      if (!filer.Add(std::move(page)) || !followed) break;
    }
    filer.Finish();
  }
  if (ctx.Stopped()) return;
  ctx.SetBarPosition(100);
  SaveBlock(ctx, site, books, categories);
}

void UpdateFeiku(HarvestContext& ctx, const std::string& classNumber, ListPair& books) {
  ctx.SetBarMax(100);
  books = {};
  std::string page;
  for (int n = 1;; ++n) {
    if (ctx.Stopped()) return;
    // A failed fetch leaves the page empty, which has no list and ends the paging.
    Fetch(ctx, FeikuBookListPageUrl(ctx.settings(), classNumber, n), page);
    if (ctx.Stopped()) return;
    FeikuBookListPage cut = CutFeikuBookListPage(page);
    if (!cut.listFound) break;
    for (size_t i = 0; i < cut.books.names.size(); ++i)
      Append(books, std::move(cut.books.names[i]), std::move(cut.books.addresses[i]));
    if (!cut.lastPage) break;
    if (n == 1) ctx.SetBarMax(*cut.lastPage);
    ctx.StepBar(1);
    // Only while pages are left: a last page of 0, or a list that shrank while
    // it was read, must not page on for ever.
    if (n >= *cut.lastPage) break;
  }
}

}  // namespace

void UpdateBookList(HarvestContext& ctx, const Site& site, const std::string& categoryName,
                    const std::string& categoryAddress, ListPair& books, ListPair& categories) {
  switch (site.code) {
    case 1:
      if (!UpdateDuowan(ctx, categoryAddress, books)) return;
      break;
    case 2:
      if (!UpdateYuedu(ctx, site, categoryAddress, books)) return;
      break;
    case 3:
      // The blocks wrote their own files.
      UpdateYanqing(ctx, site, books, categories);
      return;
    case 4:
      UpdateFeiku(ctx, categoryAddress, books);
      break;
    default:
      return;
  }
  if (ctx.Stopped()) return;
  SaveBooks(ctx, site, categoryName, books);
}

}  // namespace qb
