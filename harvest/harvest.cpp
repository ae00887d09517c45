#include "harvest/harvest.h"

namespace qb {

void HarvestContext::Fetch(const PageRequest& request, std::string& body) {
  body.clear();
  if (request.method != "GET" || !request.body.empty() || !request.headers.empty())
    throw FetchError("only plain GET requests can be made here: " + request.url);
  FetchRaw(request.url, body);
}

bool TryFetchPage(HarvestContext& ctx, const std::string& url, std::string& page) {
  page.clear();
  try {
    ctx.FetchPage(url, page);
  } catch (const FetchError&) {
    return false;
  }
  return !ctx.Stopped();
}

bool FetchUnlessStopped(HarvestContext& ctx, const std::string& url, std::string& page) {
  try {
    ctx.FetchPage(url, page);
  } catch (...) {
    if (ctx.Stopped()) return false;
    throw;
  }
  return !ctx.Stopped();
}

}  // namespace qb
