/*
 * Gets a book's introduction by its site's rules and names, reads and writes its cache file.
 * FetchIntro runs the stage held by the site's driver (request, page, cut), and FetchIntroText
 * finishes what it returns for display. The cache is separate: neither fetch function reads or
 * writes it, so a caller pairs IntroFilePath with ReadIntroFile or WriteIntroFile itself.
 */
#include "harvest/intro.h"

#include <filesystem>
#include <system_error>

#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "harvest/site_driver.h"
#include "harvest/stage.h"

namespace qb {
namespace {

constexpr std::string_view kCrLf = "\r\n";

// Every part between CR LF pairs followed by an empty line; a final CR LF ends
// the last part and does not start another.
std::string WithEmptyLines(std::string_view text) {
  // "a", CR LF, "b" gives "a", two CR LF, "b", two CR LF, with or without a final CR LF; empty
  // text stays empty.
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(kCrLf, start);
    if (end == std::string_view::npos) end = text.size();
    out += text.substr(start, end - start);
    out += "\r\n\r\n";
    start = end + kCrLf.size();
  }
  return out;
}

}  // namespace

std::string IntroFolder(std::string_view seeDir, const Site& site) { return std::string(seeDir) + site.name; }

std::string IntroFilePath(std::string_view seeDir, const Site& site, std::string_view address) {
  std::string key(address);
  if (site.driver->introKeyFlattensSlashes) {
    // "/" is below every GBK trail byte, so a byte-wise replace is safe.
    for (char& c : key) {
      if (c == '/') c = '_';
    }
  }
  return IntroFolder(seeDir, site) + "\\" + SafeComponent(key) + ".txt";
}

std::optional<std::string> ReadIntroFile(std::string_view path) {
  auto bytes = ReadFileBytes(RealPath(path));
  if (!bytes) return std::nullopt;
  return WithCrLfBreaks(*bytes);
}

std::optional<std::string> FetchIntro(HarvestContext& ctx, const Site& site, std::string_view address) {
  const IntroStage& stage = site.driver->intro;
  if (!stage.cut) return std::nullopt;
  const Settings& settings = ctx.settings();
  const PageRequest request = stage.request(settings, address);
  StagePage page;
  if (stage.throughFile) {
    std::optional<std::string> bytes = DownloadStagePage(ctx, request.url, stage.throughFile, false);
    // A failed download counts as an empty introduction here, not as nullopt, so FetchIntroText
    // turns it into its placeholder and stage.failed is not asked.
    if (!bytes) return std::string();
    page.bytes = std::move(*bytes);
    page.address = request.url;
  } else if (!TryFetchStagePage(ctx, site, request, page)) {
    if (stage.failed) return stage.failed();
    return std::nullopt;
  }
  return stage.cut(page, settings);
}

std::optional<std::string> FetchIntroText(HarvestContext& ctx, const Site& site, std::string_view address) {
  std::optional<std::string> intro = FetchIntro(ctx, site, address);
  if (!intro) return std::nullopt;
  // Set before the spacing below, so the placeholder gets its empty line like any other text.
  if (intro->empty()) *intro = Gbk("没有简介");
  if (!site.driver->introLinesSpaced) return intro;
  return WithEmptyLines(*intro);
}

bool WriteIntroFile(std::string_view path, std::string_view text) {
  std::error_code ec;
  const std::filesystem::path real = RealPath(path);
  // With ec a failure here does not throw; the result returned is that of SaveLines alone.
  std::filesystem::create_directories(real.parent_path(), ec);
  return SaveLines(path, SplitAtCrLf(text));
}

}  // namespace qb
