// A harvest context that serves pages from memory: `pages` maps an address to
// the bytes as the site sends them (UTF-8 for the site that sends UTF-8, which
// FetchPage decodes as the real context does); an address not in it cannot be
// fetched. Every request is logged in `fetched`. Fetching `stopAt` stops the
// context. With `beside`, walks that may work beside their caller (an export's
// look-ahead) do so; `stopped` is atomic for them.
#pragma once

#include <atomic>
#include <map>
#include <string>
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

 private:
  std::string Fetch(const std::string& url) {
    fetched.push_back(url);
    if (url == stopAt) stopped = true;
    const auto found = pages.find(url);
    if (stopped || found == pages.end()) throw FetchError("no such page: " + url);
    return found->second;
  }
  const Site& site_;
  Settings settings_;
  std::string appDir_;
};

}  // namespace qb::test
