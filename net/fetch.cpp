#include "net/fetch.h"

#include "base/gbk.h"
#include "base/sites.h"
#include "net/http_client.h"

namespace qb {

void FetchSitePage(HttpClient& client, const std::string& url, const Site* site, std::string& page) {
  std::string body;
  client.Get(url, body);
  if (body.empty()) return;
  page = site && site->utf8Pages ? DecodeUtf8Page(body) : std::move(body);
}

}  // namespace qb
