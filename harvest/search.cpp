/*
 * Chooses a site by its driver's search pointer and runs that search, passing the found strings
 * through MakeOneLine in place.
 */
#include "harvest/search.h"

#include "base/sites.h"
#include "harvest/site_driver.h"

namespace qb {

const Site* SerialSearchSite() {
  for (const Site& site : Sites()) {
    if (site.driver->searchSerials) return &site;
  }
  return nullptr;
}

std::optional<SearchResults> SearchSerials(HarvestContext& ctx, const Site& site, std::string_view gbkKeyword) {
  // Any site may be passed in, and calling a null function pointer would be undefined.
  if (!site.driver->searchSerials) return std::nullopt;
  std::optional<SearchResults> found = site.driver->searchSerials(ctx, gbkKeyword);
  // The nullopt of a stopped search passes through unchanged.
  if (found) {
    for (std::string& name : found->results.names) MakeOneLine(name);
    for (std::string& address : found->results.addresses) MakeOneLine(address);
  }
  return found;
}

}  // namespace qb
