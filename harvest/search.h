// The serial search of the watch list: the one site whose driver has a search.
#pragma once

#include <optional>
#include <string_view>

#include "harvest/search_results.h"

namespace qb {

class HarvestContext;
struct Site;

// The site the watch list searches and whose books it keeps; nullptr when no
// site has a search.
const Site* SerialSearchSite();

// The site's search for the keyword (GBK), fetched and cut. Throws FetchError
// when the page did not arrive; nullopt when the harvest was stopped or the
// site has no search.
std::optional<SearchResults> SearchSerials(HarvestContext& ctx, const Site& site, std::string_view gbkKeyword);

}  // namespace qb
