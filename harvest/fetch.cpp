#include "harvest/fetch.h"

#include <future>

#include "base/gbk.h"
#include "base/sites.h"
#include "harvest/aside.h"
#include "harvest/harvest.h"
#include "platform/http_client.h"

namespace qb {
namespace {

// What a fetch hands over: whether the page is replaced, and by what.
struct Fetched {
  bool replaces = false;
  std::string page;
};

Fetched FetchFresh(HttpClient& client, const std::string& url, const Site* site) {
  Fetched got;
  std::string body;
  client.Get(url, body);
  if (body.empty()) return got;
  got.replaces = true;
  got.page = site && site->utf8Pages ? DecodeUtf8Page(body) : std::move(body);
  return got;
}

class ThreadPageAhead final : public PageAhead {
 public:
  ThreadPageAhead(HttpClient& client, const std::string& url, const Site* site)
      : result_(Aside([&client, url, site] { return FetchFresh(client, url, site); })) {}

  // The fetch uses the caller's client: it must be over before the caller goes on.
  ~ThreadPageAhead() override {
    if (result_.valid()) result_.wait();
  }

  void Take(std::string& page) override {
    Fetched got = result_.get();
    if (got.replaces) page = std::move(got.page);
  }

 private:
  std::future<Fetched> result_;
};

}  // namespace

void FetchSitePage(HttpClient& client, const std::string& url, const Site* site, std::string& page) {
  Fetched got = FetchFresh(client, url, site);
  if (got.replaces) page = std::move(got.page);
}

std::unique_ptr<PageAhead> FetchSitePageAhead(HttpClient& client, const std::string& url, const Site* site) {
  return std::make_unique<ThreadPageAhead>(client, url, site);
}

}  // namespace qb
