#include "harvest/harvest.h"

namespace qb {

void HarvestContext::Fetch(const PageRequest& request, std::string& body) {
  body.clear();
  if (request.method != "GET" || !request.body.empty() || !request.headers.empty())
    throw FetchError("only plain GET requests can be made here: " + request.url);
  FetchRaw(request.url, body);
}

}  // namespace qb
