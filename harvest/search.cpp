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
  if (!site.driver->searchSerials) return std::nullopt;
  return site.driver->searchSerials(ctx, gbkKeyword);
}

}  // namespace qb
