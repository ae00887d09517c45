#include "harvest/intro.h"

#include <filesystem>
#include <system_error>

#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "harvest/duowan.h"
#include "harvest/feiku.h"
#include "net/fetch.h"
#include "harvest/yanqing.h"
#include "harvest/yuedu.h"
#include "net/http_client.h"

namespace qb {
namespace {

constexpr std::string_view kCrLf = "\r\n";


// Every part between CR LF pairs followed by an empty line; a final CR LF ends
// the last part and does not start another.
std::string WithEmptyLines(std::string_view text) {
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

// A GET through the given client; false when it did not deliver.
bool Fetch(HttpClient& client, const std::string& url, int siteCode, std::string& page) {
  try {
    FetchSitePage(client, url, SiteByCode(siteCode), page);
    return true;
  } catch (const FetchError&) {
    return false;
  }
}

// 言情小说吧 pages go through a file. The reader window shows its page from
// tmp.htm in the same folder, so this thread keeps to a file of its own.
std::string YanqingIntro(const Settings& settings, const HttpClient& client, std::string_view appDir,
                         std::string_view address) {
  const std::string folder = std::string(appDir) + "tmp\\";
  const std::string scratch = folder + "DownHint.htm";
  EnsureFolder(folder);
  // SaveUrlToFile deletes the file before it downloads, so a failed download
  // leaves no file behind.
  SaveUrlToFile(YanqingIntroUrl(settings, address), scratch, client.options());
  const auto bytes = ReadFileBytes(RealPath(scratch));
  RemoveFile(scratch);
  if (!bytes) return std::string();
  return CutYanqingIntro(WithCrLfBreaks(*bytes));
}

}  // namespace

std::string IntroFolder(std::string_view seeDir, const Site& site) { return std::string(seeDir) + site.name; }

std::string IntroFilePath(std::string_view seeDir, const Site& site, std::string_view address) {
  std::string key(address);
  if (site.code == 1 || site.code == 4) {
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

std::optional<std::string> FetchIntroText(const Site& site, const Settings& settings, HttpClient& client,
                                          std::string_view appDir, std::string_view address) {
  std::string intro;
  std::string page;
  switch (site.code) {
    case 1:
      if (!Fetch(client, DuowanIntroUrl(settings, address), 1, page)) return std::nullopt;
      intro = CutDuowanIntro(page);
      break;
    case 2:
      if (!Fetch(client, YueduIntroUrl(settings, address), 2, page)) return std::nullopt;
      intro = CutYueduIntro(page);
      break;
    case 3:
      intro = YanqingIntro(settings, client, appDir, address);
      break;
    case 4:
      intro = Fetch(client, FeikuIntroUrl(settings, address), 4, page) ? CutFeikuIntro(page) : Gbk("下载失败");
      break;
    default:
      return std::nullopt;
  }
  if (intro.empty()) intro = Gbk("没有简介");
  if (site.code == 3) return intro;
  return WithEmptyLines(intro);
}

bool WriteIntroFile(std::string_view path, std::string_view text) {
  std::error_code ec;
  const std::filesystem::path real = RealPath(path);
  std::filesystem::create_directories(real.parent_path(), ec);
  return SaveLines(path, SplitLines(text));
}

}  // namespace qb
