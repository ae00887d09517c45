/*
 * Fetches a page into a local body first, so a throwing Get leaves the caller's page intact.
 */
#include "net/fetch.h"

#include "base/gbk.h"
#include "base/sites.h"
#include "harvest/site_driver.h"
#include "net/http_client.h"

namespace qb {

void FetchSitePage(HttpClient& client, const std::string& url, const Site* site, std::string& page) {
  std::string body;
  client.Get(url, body);
  if (body.empty()) return;
  // With a null site the bytes pass undecoded.
  page = site && site->driver->sendsUtf8 ? DecodeUtf8Page(body) : std::move(body);
}

}  // namespace qb
