#include "harvest/duowan.h"

#include "base/gbk.h"
#include "base/settings.h"
#include "harvest/scan.h"

namespace qb {

std::string DuowanIntroUrl(const Settings& settings, std::string_view address) {
  return settings.SiteBase(1) + "/" + std::string(address) + "index.html";
}

std::string CutDuowanIntro(std::string_view page) {
  static const std::string kHeading = Gbk("文章简介");
  static const std::string kNone = Gbk("没有简介");
  static constexpr std::string_view kEnd = "<!-- end wzjj -->";
  static constexpr std::string_view kBreak = "<br>";
  const int a = FindFrom(kHeading, page, 100);
  const int end = FindFrom(kEnd, page, a);
  const int b = FindFrom(kBreak, page, a);
  // Without any "<br>" b is -1, and a cut would start at the page start.
  if (b < 0 || b >= end) return kNone;
  int cursor = a;
  return CutBetween(page, kBreak, kBreak, cursor);
}

std::string PercentEncodeUtf8(std::string_view gbkKeyword) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string utf8 = GbkToUtf8(gbkKeyword);
  std::string out;
  out.reserve(utf8.size() * 3);
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

std::string DuowanSearchUrl(const Settings& settings, std::string_view gbkKeyword) {
  return settings.site1Search + "/search.jsp?searchstr=" + PercentEncodeUtf8(gbkKeyword);
}

SearchResults CutDuowanSearch(std::string_view page, std::string_view duowanBase) {
  static const std::string kMarker = Gbk("关键字是：");
  static constexpr std::string_view kEntry = "<li>";
  SearchResults found;
  const int marker = FindFrom(kMarker, page, 100);
  if (marker == -1) return found;
  found.keywordMarker = true;

  const std::string addressStart = "<a href=\"" + std::string(duowanBase) + "/";
  Scanner scan(page, marker);
  for (;;) {
    if (!scan.NextEntry(kEntry)) {
      if (FindFrom(kEntry, page, scan.cursor()) == -1 && found.results.names.empty()) found.noneFound = true;
      break;
    }
    scan.SkipTo(kEntry);
    std::string address, name;
    // An entry that cannot be cut whole ends the list; it is not added.
    if (!scan.Cut(addressStart, "index.html\"", address) || !scan.Cut("\"_blank\">", "</a>", name)) break;
    StripTags(name);
    found.results.names.push_back(std::move(name));
    found.results.addresses.push_back(std::move(address));
  }
  return found;
}

}  // namespace qb
