/*
 * Fetches pages in the encoding the cutters read, and picks the origin a request is made for.
 */
#include "net/fetch.h"

#include "base/gbk.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/site_driver.h"
#include "net/http_client.h"

namespace qb {

void FetchSitePage(HttpClient& client, const std::string& url, const Site* site, std::string& page,
                   std::string_view origin) {
  std::string body;
  client.Get(url, body, origin);
  if (body.empty()) return;
  page = site && site->driver->sendsUtf8 ? DecodeUtf8Page(body) : std::move(body);
}

std::string SiteOrigin(const Settings& settings, const Site* site, std::string_view url) {
  const std::string& search = settings.site1Search;
  // The match must end at the address's end or at a "/": a service ending in "so" does not claim
  // an address continuing "sort".
  if (!search.empty() && url.starts_with(search) && (url.size() == search.size() || url[search.size()] == '/'))
    return search;
  return site ? SiteBase(settings, *site) : std::string();
}

}  // namespace qb
