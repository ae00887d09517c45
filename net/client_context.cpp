/*
 * Serves a harvest's page, raw and file requests through one borrowed HTTP client; only page
 * requests pass through the site's decoding.
 */
#include "net/client_context.h"

#include "harvest/intro.h"
#include "net/fetch.h"
#include "net/http_client.h"

namespace qb {

void ClientHarvestContext::FetchPage(const std::string& url, std::string& page) {
  FetchSitePage(client_, url, site_, page);
}

void ClientHarvestContext::FetchRaw(const std::string& url, std::string& body) { client_.Get(url, body); }

bool ClientHarvestContext::SaveUrlToFile(const std::string& url, const std::string& gbkFile) {
  // Stopped() is tested first because the save begins by removing the existing file, which a
  // stopped harvest would otherwise lose.
  return !Stopped() && qb::SaveUrlToFile(client_, url, gbkFile);
}

std::optional<std::string> FetchIntroText(const Site& site, const Settings& settings, HttpClient& client,
                                          std::string_view appDir, std::string_view address) {
  ClientHarvestContext ctx(client, &site, settings, std::string(appDir));
  return FetchIntroText(ctx, site, address);
}

}  // namespace qb
