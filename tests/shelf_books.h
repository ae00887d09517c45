// Shelf rows of the sample sites' books, for the shelf's tests and benchmark:
// the six sample sites (the four built in and the two rule sites, loaded from
// the files the demo server writes) on one server.
#pragma once

#include <filesystem>
#include <string>

#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "demo/demo_catalog.h"
#include "demo/demo_rule_pages.h"
#include "demo/demo_sites.h"
#include "rules/rule_sites.h"
#include "shelf/shelf.h"

namespace qb::test {

// The site codes of the sample sites, built-in ones 1-4 and the rule sites 5, 6.
inline constexpr int kSampleSites[] = {1, 2, 3, 4, demo::kMoxiangSite, demo::kTingyuSite};

// Loads the two sample rule sites from `appDir` + "sites/" (written there for `demo`).
inline void LoadSampleRuleSites(const DemoSites& demo, const std::filesystem::path& appDir) {
  const std::string problem = demo.WriteRuleFiles(appDir / "sites");
  if (!problem.empty()) throw std::runtime_error(problem);
  rules::LoadRuleSites(appDir / "sites");
}

// The registered site of a sample site's code (the rule sites by their names).
inline const Site* SampleSite(int code) {
  if (code == demo::kMoxiangSite) return SiteByName(Utf8ToGbk("墨香书院"));
  if (code == demo::kTingyuSite) return SiteByName(Utf8ToGbk("听雨文库"));
  return SiteByCode(code);
}

// A row for book `index` of sample site `code`, as the catalogue stores it.
inline ShelfBook SampleRow(const DemoSites& demo, int code, int index) {
  const demo::Book book = demo::BookAt(code, index);
  ShelfBook row;
  row.site = SampleSite(code)->name;
  if (code == demo::kMoxiangSite)
    row.address = demo.Url("/moxiang/book/" + std::to_string(book.number) + "/");
  else if (code == demo::kTingyuSite)
    row.address = demo.Url("/tingyu/book/" + std::to_string(book.number) + "/");
  else
    row.address = demo::BookAddress(book);
  row.name = Utf8ToGbk(book.name);
  return row;
}

}  // namespace qb::test
