// Fetching a site's page as the cutters expect it.
#pragma once

#include <string>

namespace qb {

class HttpClient;
struct Site;

// GETs a page of `site`. A non-empty body replaces `page`, decoded from UTF-8
// into GBK when the site sends UTF-8 (a malformed page becomes empty); an empty
// body leaves `page` as it was. Throws FetchError.
void FetchSitePage(HttpClient& client, const std::string& url, const Site* site, std::string& page);

}  // namespace qb
