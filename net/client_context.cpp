/*
 * Carries a harvest's requests out through one HttpClient, giving the client the origin SiteOrigin
 * names for each address. For work beside the main transfer it makes fetch slots, each pairing a
 * sibling client with a context of its own that watches the same stop flag.
 */
#include "net/client_context.h"

#include "harvest/intro.h"
#include "net/fetch.h"
#include "net/http_client.h"

namespace qb {

// Every request is made for the site's base: a public site's pages and
// pictures may not lead to this machine or its local network.
void ClientHarvestContext::FetchPage(const std::string& url, std::string& page) {
  FetchSitePage(client_, url, site_, page, SiteOrigin(settings_, site_, url));
}

void ClientHarvestContext::FetchRaw(const std::string& url, std::string& body) {
  client_.Get(url, body, SiteOrigin(settings_, site_, url));
}

void ClientHarvestContext::FetchRawPieces(const std::string& url, BodySink& sink) {
  client_.GetPieces(url, sink, SiteOrigin(settings_, site_, url));
}

void ClientHarvestContext::Fetch(const PageRequest& request, std::string& body) {
  // Emptied first, so that text left from an earlier request cannot pass for this answer.
  body.clear();
  client_.Send(request, body, SiteOrigin(settings_, site_, request.url));
}

void ClientHarvestContext::FetchWhile(const PageRequest& request, std::string& body,
                                      std::function<void()>& meanwhile) {
  body.clear();
  client_.Send(request, body, SiteOrigin(settings_, site_, request.url), meanwhile);
}

std::string ClientHarvestContext::LastContentType() const { return client_.LastContentType(); }

bool ClientHarvestContext::SaveUrlToFile(const std::string& url, const std::string& gbkFile) {
  // A stopped harvest starts no download and reports false. The qb:: is needed because the member
  // of the same name hides the free function.
  return !Stopped() && qb::SaveUrlToFile(client_, url, gbkFile, SiteOrigin(settings_, site_, url));
}

namespace {

class ClientSlot final : public HarvestContext::FetchSlot {
 public:
  ClientSlot(std::unique_ptr<HttpClient> client, const Site* site, const Settings& settings, const std::string& appDir,
             const std::atomic<bool>* stop)
      : client_(std::move(client)), ctx_(*client_, site, settings, appDir) {
    ctx_.SetStopFlag(stop);
  }
  HarvestContext& context() override { return ctx_; }
  // Stops the client itself; the shared flag is only read here, so the context's Stopped() does
  // not change.
  void Abort() override { client_->Stop(); }

 private:
  // Must stay declared before `ctx_`, which holds a reference to the client: members are built in
  // this order and destroyed in reverse.
  std::unique_ptr<HttpClient> client_;
  ClientHarvestContext ctx_;
};

}  // namespace

std::unique_ptr<HarvestContext::FetchSlot> ClientHarvestContext::NewFetchSlot(int slots) {
  // The slot gets the flag set at this moment; a later SetStopFlag does not reach slots already
  // made.
  return NewClientFetchSlot(client_, site_, settings_, appDir_, stop_, slots);
}

std::unique_ptr<HarvestContext::FetchSlot> NewClientFetchSlot(const HttpClient& client, const Site* site,
                                                              const Settings& settings, const std::string& appDir,
                                                              const std::atomic<bool>* stop, int slots) {
  return std::make_unique<ClientSlot>(client.Sibling(slots), site, settings, appDir, stop);
}

std::optional<std::string> FetchIntroText(const Site& site, const Settings& settings, HttpClient& client,
                                          std::string_view appDir, std::string_view address) {
  // Has no stop flag of its own, so only the client's can end the fetch early.
  ClientHarvestContext ctx(client, &site, settings, std::string(appDir));
  return FetchIntroText(ctx, site, address);
}

}  // namespace qb
