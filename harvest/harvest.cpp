/*
 * Wraps FetchPage so that a page delivered after a stop still counts as failure.
 */
#include "harvest/harvest.h"

namespace qb {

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
    // Once stopped, an exception of any type is swallowed.
    if (ctx.Stopped()) return false;
    throw;
  }
  return !ctx.Stopped();
}

}  // namespace qb
