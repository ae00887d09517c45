#include "harvest/booklist.h"

#include <future>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/catalogue_files.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/aside.h"
#include "harvest/duowan.h"
#include "harvest/feiku.h"
#include "harvest/harvest.h"
#include "harvest/intro.h"
#include "harvest/yanqing.h"
#include "harvest/yuedu.h"
#include "platform/http_client.h"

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

// Fetch for a page that was asked for ahead, with the same rules.
bool Take(HarvestContext& ctx, PageAhead& ahead, std::string& page) {
  page.clear();
  try {
    ahead.Take(page);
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

// A list page this big is cut beside the walk, and the page after it
// downloads meanwhile. A smaller page is cut where it is and the next one is
// fetched when it is needed: starting threads for it would cost more than the
// overlap saves.
constexpr size_t kPipelinedPageBytes = 128 * 1024;

// The rows of a list page, cut beside the walk when `aside` (the cutter is a
// pure function, and the task owns the page) and when taken otherwise.
std::future<ListPair> CutYanqingPage(std::string page, bool aside) {
  auto cut = [page = std::move(page)] { return CutYanqingBookListPage(page); };
  return aside ? Aside(std::move(cut)) : std::async(std::launch::deferred, std::move(cut));
}

// Big pages are walked as a pipeline: while the rows of page n are filed into
// blocks, page n+1 is cut beside it and page n+2 downloads. Only a page with
// books is followed by another, so the pages fetched are the same as for a
// walk one page at a time.
void UpdateYanqing(HarvestContext& ctx, const Site& site, ListPair& books, ListPair& categories) {
  ctx.SetBarMax(100);
  books = {};
  categories = {};
  categories.names.push_back(std::to_string(kBlock));
  const auto url = [&ctx](int n) { return YanqingBookListPageUrl(ctx.settings(), n); };
  bool followed = false;             // the page taken last has books, so another page follows
  std::unique_ptr<PageAhead> next;  // that page, downloading
  std::future<ListPair> rowsOfPage;  // the rows of the page taken last
  // Takes page n: false when the walk ends before it (a failed fetch or an empty page).
  const auto takePage = [&](int n) {
    std::string page;
    const bool fetched = next ? Take(ctx, *next, page) : Fetch(ctx, url(n), page);
    next.reset();
    if (!fetched || page.empty()) return false;
    const bool big = page.size() >= kPipelinedPageBytes;
    followed = YanqingBookListPageHasBooks(page);
    if (followed && big) next = ctx.FetchPageAhead(url(n + 1));
    ctx.StepBar(1);
    rowsOfPage = CutYanqingPage(std::move(page), big);
    return true;
  };
  if (ctx.Stopped()) return;
  bool more = takePage(1);
  for (int n = 1; more; ++n) {
    std::future<ListPair> rowsOfThisPage = std::move(rowsOfPage);
    more = false;
    if (followed) {
      if (ctx.Stopped()) return;
      more = takePage(n + 1);
    }
    ListPair rows = rowsOfThisPage.get();
    if (ctx.Stopped()) return;
    for (size_t i = 0; i < rows.names.size(); ++i) {
      Append(books, std::move(rows.names[i]), std::move(rows.addresses[i]));
      if (books.names.size() < kBlock) continue;
      // A full block: its files, the next block's name, fenlei.ml, and an empty list.
      if (!SaveBlock(ctx, site, books, categories)) return;
      categories.names.push_back(std::to_string((categories.names.size() + 1) * kBlock));
      SaveCategoryFiles(ctx.appDir(), site, categories);
      books = {};
      books.names.reserve(kBlock);
      books.addresses.reserve(kBlock);
    }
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
