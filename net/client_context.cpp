#include "net/client_context.h"

#include "net/fetch.h"
#include "net/http_client.h"

namespace qb {

void ClientHarvestContext::FetchPage(const std::string& url, std::string& page) {
  FetchSitePage(client_, url, site_, page);
}

void ClientHarvestContext::FetchRaw(const std::string& url, std::string& body) { client_.Get(url, body); }

bool ClientHarvestContext::SaveUrlToFile(const std::string& url, const std::string& gbkFile) {
  return qb::SaveUrlToFile(url, gbkFile, client_.options());
}

}  // namespace qb
