#include "harvest/search.h"

#include <set>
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
  std::set<std::string> seen;  // addresses met, so that a page that repeats the one before ends the walk
  std::set<std::string> asked;
  for (int n = 1; request && n <= std::max(stage.maxPages, 1); ++n) {
    if (!asked.insert(request->url + '\t' + request->body).second) break;
    StagePage page;
    try {
      FetchStagePage(ctx, site, *request, page);
    } catch (...) {
      if (ctx.Stopped()) return std::nullopt;
      // The first page's failure goes to the caller; a later one ends the pages.
      if (n == 1) throw;
      break;
    }
    if (ctx.Stopped()) return std::nullopt;
    SearchPageCut cut = stage.cut(page, settings);
    size_t fresh = 0;
    if (!found) {
      found = std::move(cut.found);
      for (const std::string& address : found->results.addresses) fresh += seen.insert(address).second ? 1 : 0;
    } else {
      ListPair& into = found->results;
      for (size_t i = 0; i < cut.found.results.names.size() && i < cut.found.results.addresses.size(); ++i) {
        if (!seen.insert(cut.found.results.addresses[i]).second) continue;
        ++fresh;
        into.names.push_back(std::move(cut.found.results.names[i]));
        into.addresses.push_back(std::move(cut.found.results.addresses[i]));
      }
    }
    if (fresh == 0) break;
    switch (cut.next) {
      case BookListCut::Next::End:
        request.reset();
        break;
      case BookListCut::Next::Numbered:
        request = cut.lastPage > 0 && n + 1 > cut.lastPage ? std::nullopt : stage.request(settings, gbkKeyword, n + 1);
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
