// A harvest context that serves pages from memory: `pages` maps an address to
// the bytes as the site sends them (UTF-8 for the site that sends UTF-8, which
// FetchPage decodes as the real context does); an address not in it cannot be
// fetched. Every request is logged in `fetched`. Fetching `stopAt` stops the
// context. With `beside`, walks that may work beside their caller (an export's
// look-ahead) do so; `stopped` is atomic for them. `overlapped` tells whether
// two fetches ever ran at once (a fetch lasts at least `fetchTime`, so that
// they would).
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "harvest/harvest.h"
#include "harvest/site_driver.h"

namespace qb::test {

class MemoryContext final : public HarvestContext {
 public:
  MemoryContext(const Site& site, Settings settings, std::string appDir)
      : site_(site), settings_(std::move(settings)), appDir_(std::move(appDir)) {}

  void FetchPage(const std::string& url, std::string& page) override {
    const std::string bytes = Fetch(url);
    if (!bytes.empty()) page = site_.driver->sendsUtf8 ? DecodeUtf8Page(bytes) : bytes;
  }
  void FetchRaw(const std::string& url, std::string& body) override {
    const std::string bytes = Fetch(url);
    if (!bytes.empty()) body = bytes;
  }
  bool SaveUrlToFile(const std::string& url, const std::string& gbkFile) override {
    RemoveFile(gbkFile);
    try {
      return WriteFileAtomic(RealPath(gbkFile), Fetch(url));
    } catch (const FetchError&) {
      return false;
    }
  }
  void SetBarMax(int) override {}
  void SetBarPosition(int) override {}
  void StepBar(int) override {}
  bool Stopped() const override { return stopped; }
  const Settings& settings() const override { return settings_; }
  const std::string& appDir() const override { return appDir_; }
  bool AllowsWorkBeside() const override { return beside; }

  std::map<std::string, std::string> pages;
  std::vector<std::string> fetched;
  std::string stopAt;
  std::atomic<bool> stopped{false};
  bool beside = false;
  std::chrono::microseconds fetchTime{0};
  std::atomic<bool> overlapped{false};

 private:
  std::string Fetch(const std::string& url) {
    struct InFetch {
      MemoryContext& ctx;
      explicit InFetch(MemoryContext& c) : ctx(c) {
        if (ctx.inFetch_.fetch_add(1) > 0) ctx.overlapped = true;
      }
      ~InFetch() { ctx.inFetch_.fetch_sub(1); }
    } inFetch(*this);
    if (fetchTime.count() > 0) std::this_thread::sleep_for(fetchTime);
    fetched.push_back(url);
    if (url == stopAt) stopped = true;
    const auto found = pages.find(url);
    if (stopped || found == pages.end()) throw FetchError("no such page: " + url);
    return found->second;
  }
  const Site& site_;
  Settings settings_;
  std::string appDir_;
  std::atomic<int> inFetch_{0};
};

}  // namespace qb::test
