// A harvest context over one HTTP client, for harvests that run where they are
// called: the category harvest on the main thread, and quillbay-cli.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "harvest/harvest.h"

namespace qb {

class HttpClient;
struct Site;

class ClientHarvestContext final : public HarvestContext {
 public:
  ClientHarvestContext(HttpClient& client, const Site* site, Settings settings, std::string appDir)
      : client_(client), site_(site), settings_(std::move(settings)), appDir_(std::move(appDir)) {}

  void FetchPage(const std::string& url, std::string& page) override;
  void FetchRaw(const std::string& url, std::string& body) override;
  void FetchRawPieces(const std::string& url, BodySink& sink) override;
  // Any declared request (a rule site's POST and headers) through the same client.
  void Fetch(const PageRequest& request, std::string& body) override;
  // The same, `meanwhile` run while the client waits for the answer.
  void FetchWhile(const PageRequest& request, std::string& body, std::function<void()>& meanwhile) override;
  std::string LastContentType() const override;
  [[nodiscard]] bool SaveUrlToFile(const std::string& url, const std::string& gbkFile) override;
  // For a harvest that runs beside a window: the flag that stops it (give the
  // client the same flag, so a transfer in progress ends too), and where the
  // bar's steps go while it is not stopped.
  void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }
  void OnStep(std::function<void(int by)> step) { onStep_ = std::move(step); }

  void SetBarMax(int max) override { barMax = max; }
  void SetBarPosition(int position) override { barPosition = position; }
  void StepBar(int by) override {
    barPosition += by;
    if (onStep_ && !Stopped()) onStep_(by);
  }
  bool Stopped() const override { return stop_ && stop_->load(); }
  const std::atomic<bool>* StopFlag() const override { return stop_; }
  const Settings& settings() const override { return settings_; }
  const std::string& appDir() const override { return appDir_; }
  // The stop flag is atomic, and the settings and folder do not change.
  bool AllowsWorkBeside() const override { return true; }
  // A sibling of the client (HttpClient::Sibling) under the same flags.
  std::unique_ptr<FetchSlot> NewFetchSlot(int slots) override;

  int barMax = 100;
  int barPosition = 0;

 private:
  HttpClient& client_;
  const Site* site_;
  Settings settings_;
  std::string appDir_;
  const std::atomic<bool>* stop_ = nullptr;
  std::function<void(int)> onStep_;
};

// A fetch slot (HarvestContext::NewFetchSlot) over a sibling of `client`
// (HttpClient::Sibling: the same options, clock and stop flags, and the
// host's limit of requests in flight shared), for any context that fetches
// through that client: the slot's context stops with `stop`.
std::unique_ptr<HarvestContext::FetchSlot> NewClientFetchSlot(const HttpClient& client, const Site* site,
                                                              const Settings& settings, const std::string& appDir,
                                                              const std::atomic<bool>* stop, int slots);

// FetchIntroText over one client (the introduction thread, quillbay-cli).
std::optional<std::string> FetchIntroText(const Site& site, const Settings& settings, HttpClient& client,
                                          std::string_view appDir, std::string_view address);

}  // namespace qb
