#include "harvest/booklist.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/catalogue_files.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "base/sites.h"
#include "harvest/harvest.h"
#include "harvest/site_driver.h"
#include "harvest/stage.h"

namespace qb {

namespace {

PageRequest PageAt(const BookListStage& stage, const Settings& settings, const std::string& address) {
  return stage.pageAt ? stage.pageAt(settings, address) : GetPage(address);
}

// A whole site's list filed in blocks: the walk only fetches, and each page
// with books goes to the site's filer. Only a page with books is followed by
// another. A first page that fails or holds no book finds nothing, and
// nothing is written: the stored blocks stay.
BookListResult WalkIntoBlocks(HarvestContext& ctx, const Site& site, const std::string& categoryAddress,
                              ListPair& books, ListPair& categories) {
  const BookListStage& stage = site.driver->books;
  const Settings& settings = ctx.settings();
  ctx.SetBarMax(100);
  std::optional<PageRequest> request = stage.page(settings, categoryAddress, 1);
  if (!request) return {BookListEnd::NothingFound, {}};
  StagePage page;
  HarvestStatus status;
  status.page = 1;
  status.url = request->url;
  ctx.OnStatus(status);
  if (!TryFetchStagePage(ctx, site, *request, page) || page.bytes.empty() || !stage.hasBooks(page.bytes))
    return {ctx.Stopped() ? BookListEnd::Stopped : BookListEnd::NothingFound, {}};
  books = {};
  categories = {};
  const std::unique_ptr<BookListFiler> filer = stage.filer(ctx, site, books, categories);
  for (int n = 1;; ++n) {
    if (n > 1) {
      if (ctx.Stopped()) return {BookListEnd::Stopped, {}};
      request = stage.page(settings, categoryAddress, n);
      if (!request) break;
      status.page = n;
      status.count = filer->Filed();
      status.url = request->url;
      ctx.OnStatus(status);
      if (!TryFetchStagePage(ctx, site, *request, page) || page.bytes.empty()) break;
    }
    ctx.StepBar(1);
    const bool followed = stage.hasBooks(page.bytes);
    if (!filer->Add(std::move(page.bytes)) || !followed) break;
  }
  filer->Finish();
  const BookListResult filed = filer->Result();
  status.count = filer->Filed();
  if (ctx.Stopped()) return {BookListEnd::Stopped, {}};
  if (filed.end == BookListEnd::WriteFailed) return filed;
  status.url.clear();
  ctx.OnStatus(status);
  ctx.SetBarPosition(100);
  return filer->SaveLast();
}

// The pages fetched ahead of the walk, in page order from `first`.
struct PagesAhead {
  int first = 0;
  std::deque<StagePagesAtOnce::Got> pages;
  std::deque<std::string> addresses;

  void Clear() {
    pages.clear();
    addresses.clear();
  }
  // The page n when it was fetched ahead for `address`; nothing taken otherwise.
  std::optional<StagePagesAtOnce::Got> Take(int n, const std::string& address) {
    if (pages.empty() || first != n || addresses.front() != address) {
      Clear();
      return std::nullopt;
    }
    StagePagesAtOnce::Got got = std::move(pages.front());
    pages.pop_front();
    addresses.pop_front();
    ++first;
    return got;
  }
};

// A category's list page after page: each page through the shared step, cut
// by the site's pure cutter, its books taken as the stage says, the next page
// as the cut says. Where the next page is numbered and the last page is
// known, up to fetch.concurrency pages are fetched at once (in page order,
// each through the host's pace); a next-page link is followed page by page.
BookListResult WalkPages(HarvestContext& ctx, const Site& site, const std::string& categoryAddress, ListPair& books) {
  const BookListStage& stage = site.driver->books;
  const Settings& settings = ctx.settings();
  const bool replace = stage.take == BookListStage::Take::Replace;
  const bool byPage = stage.take == BookListStage::Take::AboveFirstLineByPage;
  const std::string stopLine = replace || books.names.empty() ? std::string() : books.names.front();
  const std::string* stop = replace || books.names.empty() ? nullptr : &stopLine;
  size_t k = 0;
  ctx.SetBarMax(100);
  if (replace) books = {};
  const size_t before = books.names.size();
  HarvestStatus status;
  BookListWalk walk;
  std::set<std::string> seen;
  std::unique_ptr<StagePagesAtOnce> atOnce;
  bool atOnceTried = false;
  size_t batch = 2;
  PagesAhead ahead;
  std::optional<PageRequest> request = stage.page(settings, categoryAddress, 1);
  for (int n = 1; request; ++n) {
    if (stage.maxPages > 0 && (n > stage.maxPages || !seen.insert(request->url).second)) break;
    if (ctx.Stopped()) return {BookListEnd::Stopped, {}};
    if (stage.bar == BookListStage::Bar::StepBeforePage) ctx.StepBar(1);
    status.page = n;
    status.pages = walk.lastPage;
    status.count = books.names.size() - before;
    status.url = request->url;
    ctx.OnStatus(status);
    StagePage page;
    bool arrived = false;
    if (std::optional<StagePagesAtOnce::Got> got = ahead.Take(n, request->url)) {
      if (got->error) std::rethrow_exception(got->error);
      arrived = got->page.has_value() && !ctx.Stopped();
      if (arrived) page = std::move(*got->page);
    } else {
      arrived = TryFetchStagePage(ctx, site, *request, page);
    }
    if (!arrived) break;
    walk.page = n;
    BookListCut cut = stage.cut(page, settings, walk);
    if (!cut.listFound) break;
    if (byPage) k = 0;
    bool metStopLine = false;
    for (size_t i = 0; i < cut.books.names.size() && i < cut.books.addresses.size(); ++i) {
      const bool withIntro = stage.keepIntro != nullptr;
      std::string address = withIntro ? cut.books.addresses[i] : std::move(cut.books.addresses[i]);
      if (!TakeBook(books, stop, k, std::move(cut.books.names[i]), std::move(address))) {
        metStopLine = true;
        break;
      }
      if (withIntro) {
        if (ctx.Stopped()) return {BookListEnd::Stopped, {}};
        if (i < cut.intros.size()) stage.keepIntro(ctx, site, cut.books.addresses[i], cut.intros[i]);
      }
    }
    if (metStopLine) break;
    if (!cut.error.empty()) throw std::runtime_error(cut.error);
    walk.lastPage = cut.lastPage;
    if (stage.bar == BookListStage::Bar::ByLastPage && cut.pagerLast) {
      if (n == 1) ctx.SetBarMax(*cut.pagerLast);
      ctx.StepBar(1);
    } else if (stage.bar == BookListStage::Bar::StepAfterPage) {
      ctx.StepBar(1);
    }
    switch (cut.next) {
      case BookListCut::Next::End:
        request.reset();
        break;
      case BookListCut::Next::Numbered:
        request = stage.page(settings, categoryAddress, n + 1);
        break;
      case BookListCut::Next::Address:
        request = PageAt(stage, settings, cut.nextAddress);
        break;
    }
    // The pages up to the last one are known: fetch the next few at once.
    if (request && cut.next == BookListCut::Next::Numbered && walk.lastPage > n + 1 && ahead.pages.empty()) {
      if (!atOnceTried) {
        atOnceTried = true;
        atOnce = StagePagesAtOnce::Make(ctx);
      }
      if (atOnce) {
        // An update that stops at the stored first line usually ends within
        // a page or two: its batches start at two pages and double, so that
        // few pages are fetched beyond it. A list taken whole uses every slot.
        const size_t width = stop ? std::min(atOnce->width(), batch) : atOnce->width();
        batch *= 2;
        std::vector<PageRequest> requests{*request};
        for (int m = n + 2; m <= walk.lastPage && requests.size() < width; ++m) {
          std::optional<PageRequest> more = stage.page(settings, categoryAddress, m);
          if (!more) break;
          requests.push_back(std::move(*more));
        }
        if (requests.size() > 1) {
          std::vector<StagePagesAtOnce::Got> got = atOnce->Fetch(site, requests);
          ahead.first = n + 1;
          for (size_t i = 0; i < got.size(); ++i) {
            ahead.pages.push_back(std::move(got[i]));
            ahead.addresses.push_back(requests[i].url);
          }
        }
      }
    }
  }
  if (ctx.Stopped()) return {BookListEnd::Stopped, {}};
  status.pages = walk.lastPage;
  status.count = books.names.size() - before;
  status.url.clear();
  ctx.OnStatus(status);
  if (stage.bar != BookListStage::Bar::ByLastPage) ctx.SetBarPosition(100);
  if (replace && books.names.empty()) return {BookListEnd::NothingFound, {}};
  return {};
}

}  // namespace

BookListResult UpdateBookList(HarvestContext& ctx, const Site& site, const std::string& categoryName,
                              const std::string& categoryAddress, ListPair& books, ListPair& categories) {
  const SiteDriver& driver = *site.driver;
  if (!driver.books.page) return {BookListEnd::NothingFound, {}};
  // A site whose update replaces the list keeps the lists it had when nothing came.
  std::optional<ListPair> booksBefore, categoriesBefore;
  if (driver.replacesList) {
    booksBefore = books;
    categoriesBefore = categories;
  }
  BookListResult result = driver.books.take == BookListStage::Take::Blocks
                              ? WalkIntoBlocks(ctx, site, categoryAddress, books, categories)
                              : WalkPages(ctx, site, categoryAddress, books);
  if (ctx.Stopped()) return {BookListEnd::Stopped, {}};
  if (result.end == BookListEnd::NothingFound && booksBefore) {
    books = std::move(*booksBefore);
    categories = std::move(*categoriesBefore);
  }
  // A site filed in blocks wrote its own files.
  if (result.end != BookListEnd::Saved || driver.wholeListInBlocks) return result;
  return SaveBooks(ctx, site, categoryName, books);
}

BookListResult SaveBooks(HarvestContext& ctx, const Site& site, const std::string& category, const ListPair& books) {
  EnsureFolder(SiteFolder(ctx.appDir(), site));
  if (SaveBookFiles(ctx.appDir(), site, category, books)) return {};
  return {BookListEnd::WriteFailed, BookNamesFile(ctx.appDir(), site, category)};
}

void AppendBook(ListPair& books, std::string name, std::string address) {
  MakeOneLine(name);
  MakeOneLine(address);
  books.names.push_back(std::move(name));
  books.addresses.push_back(std::move(address));
}

bool TakeBook(ListPair& books, const std::string* stopLine, size_t& k, std::string name, std::string address) {
  if (!stopLine) {
    AppendBook(books, std::move(name), std::move(address));
    return true;
  }
  // The name is made one line before the comparison, so it is matched in the form in which it
  // would be stored.
  MakeOneLine(name);
  MakeOneLine(address);
  if (name == *stopLine) return false;
  // Inserting at a moving position keeps the site's order above the old books. With k = 0, stop
  // line C and the list C, D, taking A and B gives A, B, C, D and k = 2; taking C then returns
  // false. The stop line must not point into books.names, because the insert shifts or reallocates
  // its elements.
  const auto at = static_cast<std::ptrdiff_t>(k++);
  books.names.insert(books.names.begin() + at, std::move(name));
  books.addresses.insert(books.addresses.begin() + at, std::move(address));
  return true;
}

std::string BookNameFromLine(const Site& site, std::string_view line) { return site.driver->bookNameFromLine(line); }

size_t FindMarkInLine(std::string_view line, std::string_view mark, size_t from) {
  if (from > line.size()) return std::string_view::npos;
  const size_t at = FindGbkCharacters(line.substr(from), mark);
  return at == std::string_view::npos ? at : at + from;
}

std::string BookNameInTitleMarks(std::string_view line) {
  static const std::string open = Gbk("《"), close = Gbk("》");
  const size_t a = FindMarkInLine(line, open);
  if (a == std::string_view::npos || FindMarkInLine(line, close) == std::string_view::npos) return std::string(line);
  const size_t b = FindMarkInLine(line, close, a + open.size());
  // "》" stands only before "《": the text between the two firsts is empty.
  if (b == std::string_view::npos) return {};
  return std::string(line.substr(a + open.size(), b - a - open.size()));
}

}  // namespace qb
