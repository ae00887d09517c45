/*
 * Runs a site's keyword search by the stage its driver declares, and picks the site to search.
 * Each round fetches one page, has the stage's cutter take it apart, adds its books to one result
 * and derives the next request from the cut. The loop ends when no request is left, a page brings
 * nothing new, a request repeats or the page cap is reached.
 */
#include "harvest/search.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

#include "base/sites.h"
#include "harvest/harvest.h"
#include "harvest/site_driver.h"
#include "harvest/stage.h"

namespace qb {

bool HasSearch(const Site& site) { return site.driver->search.cut != nullptr; }

const Site* SerialSearchSite(const Site* shown) {
  if (shown && HasSearch(*shown)) return shown;
  for (const Site& site : Sites()) {
    if (HasSearch(site)) return &site;
  }
  return nullptr;
}

std::optional<SearchResults> SearchSerials(HarvestContext& ctx, const Site& site, std::string_view gbkKeyword) {
  const SearchStage& stage = site.driver->search;
  if (!stage.cut) return std::nullopt;
  const Settings& settings = ctx.settings();
  std::optional<PageRequest> request = stage.request(settings, gbkKeyword, 1);
  if (!request) return std::nullopt;
  std::optional<SearchResults> found;
  const bool paged = stage.maxPages > 1;
  std::set<std::string> seen;  // over several pages, the addresses met: a book is shown once
  // Keyed by address and body together, so two POSTs to one address with different bodies count as
  // different pages.
  std::set<std::string> asked;
  BookListWalk walk;
  // A maxPages of 0 still gives one page.
  for (int n = 1; request && n <= std::max(stage.maxPages, 1); ++n) {
    if (!asked.insert(request->url + '\t' + request->body).second) break;
    StagePage page;
    try {
      FetchStagePage(ctx, site, *request, page);
    } catch (...) {
      // Tested before the rethrow, so a failure during a stop gives nullopt, not an error, even on
      // page 1.
      if (ctx.Stopped()) return std::nullopt;
      // The first page's failure goes to the caller; a later one ends the pages.
      if (n == 1) throw;
      break;
    }
    // A stop drops the books of earlier pages too.
    if (ctx.Stopped()) return std::nullopt;
    walk.page = n;
    SearchPageCut cut = stage.cut(page, settings, walk);
    if (!cut.error.empty()) {
      if (n == 1) throw std::runtime_error(cut.error);
      break;
    }
    // The two flags come from the first page alone.
    if (!found) {
      found.emplace();
      found->keywordMarker = cut.found.keywordMarker;
      found->noneFound = cut.found.noneFound;
    }
    SearchResults& into = *found;
    size_t fresh = 0;
    const ListPair& got = cut.found.results;
    for (size_t i = 0; i < got.names.size() && i < got.addresses.size(); ++i) {
      // The skip comes before every push, so a repeated book adds to none of the lists. A search
      // of one page keeps its repeats.
      if (paged && !seen.insert(got.addresses[i]).second) continue;
      ++fresh;
      into.results.names.push_back(got.names[i]);
      into.results.addresses.push_back(got.addresses[i]);
      if (i < cut.found.bookNames.size()) into.bookNames.push_back(cut.found.bookNames[i]);
      if (i < cut.found.authors.size()) into.authors.push_back(cut.found.authors[i]);
      if (i < cut.found.latest.size()) into.latest.push_back(cut.found.latest[i]);
    }
    if (fresh == 0) break;
    walk.lastPage = cut.lastPage;
    switch (cut.next) {
      case BookListCut::Next::End:
        request.reset();
        break;
      case BookListCut::Next::Numbered:
        // After page 1 this asks for page 2; a nullopt ends the loop through its condition.
        request = stage.request(settings, gbkKeyword, n + 1);
        break;
      case BookListCut::Next::Address:
        request = stage.pageAt ? stage.pageAt(settings, cut.nextAddress) : GetPage(cut.nextAddress);
        break;
    }
  }
  if (found) {
    if (!found->results.names.empty()) found->noneFound = false;
    for (std::string& name : found->results.names) MakeOneLine(name);
    for (std::string& address : found->results.addresses) MakeOneLine(address);
  }
  return found;
}

}  // namespace qb
