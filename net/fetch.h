// Fetching a site's page as the cutters expect it.
#pragma once

#include <string>
#include <string_view>

namespace qb {

class HttpClient;
struct Settings;
struct Site;

// GETs a page of `site`. A non-empty body replaces `page`, decoded from UTF-8
// into GBK when the site sends UTF-8 (a malformed page becomes empty); an empty
// body leaves `page` as it was. Throws FetchError. `origin` as for HttpClient::Get
// (empty: the address itself); SiteOrigin gives a site's.
void FetchSitePage(HttpClient& client, const std::string& url, const Site* site, std::string& page,
                   std::string_view origin = {});

// The origin of a request for `site` (HttpClient::Get): the search service
// for an address of the search service, the site's base address (SiteBase)
// for anything else; empty without a site.
std::string SiteOrigin(const Settings& settings, const Site* site, std::string_view url);

}  // namespace qb
