// The serial search of the watch list: a site's search stage (site_driver.h)
// through the shared step (stage.h).
#pragma once

#include <optional>
#include <string_view>

#include "harvest/search_results.h"

namespace qb {

class HarvestContext;
struct Site;

// Whether the site has a search stage.
bool HasSearch(const Site& site);

// The site the watch list searches and whose books it keeps: the site shown
// when it has a search (a rule site with a search stage, say), else the first
// site in menu order that has one (多玩); nullptr when no site has a search.
const Site* SerialSearchSite(const Site* shown = nullptr);

// The site's search for the keyword (GBK), fetched and cut, over the pages it
// leads to. Throws FetchError when the first page did not arrive; nullopt
// when the harvest was stopped or the site has no search.
std::optional<SearchResults> SearchSerials(HarvestContext& ctx, const Site& site, std::string_view gbkKeyword);

}  // namespace qb
