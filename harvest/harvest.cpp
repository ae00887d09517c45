#include "harvest/harvest.h"

#include <utility>

namespace qb {
namespace {

// Fetches when taken, through the context: the order of fetches and bar steps
// stays as if nothing were fetched ahead.
class DeferredPageAhead final : public PageAhead {
 public:
  DeferredPageAhead(HarvestContext& ctx, std::string url) : ctx_(ctx), url_(std::move(url)) {}
  void Take(std::string& page) override { ctx_.FetchPage(url_, page); }

 private:
  HarvestContext& ctx_;
  std::string url_;
};

}  // namespace

std::unique_ptr<PageAhead> HarvestContext::FetchPageAhead(const std::string& url) {
  return std::make_unique<DeferredPageAhead>(*this, url);
}

}  // namespace qb
