#include "base/sites.h"

#include "base/gbk.h"

namespace qb {

const std::vector<Site>& Sites() {
  static const std::vector<Site> sites = {
      {1, Gbk("多玩"), "N2", Gbk("多玩文学博客"), true, true},
      {2, Gbk("小说阅读网"), "N8", Gbk("小说阅读网"), false, true},
      {3, Gbk("言情小说吧"), "N21", Gbk("言情小说吧"), false, false},
      {4, Gbk("飞库"), "N29", Gbk("*飞库手机电子书"), false, true},
  };
  return sites;
}

const Site* SiteByName(std::string_view gbkName) {
  for (const auto& s : Sites()) {
    if (s.name == gbkName) return &s;
  }
  return nullptr;
}

const Site* SiteByCode(int code) {
  if (code < 1 || code > static_cast<int>(Sites().size())) return nullptr;
  return &Sites()[code - 1];
}

const Site* SiteByArgument(std::string_view utf8) {
  if (utf8.size() == 1 && utf8[0] >= '1' && utf8[0] <= '9') return SiteByCode(utf8[0] - '0');
  return SiteByName(Utf8ToGbk(utf8));
}

std::vector<const Site*> SiteMenuOrder() { return {SiteByCode(1), SiteByCode(4), SiteByCode(2), SiteByCode(3)}; }

}  // namespace qb
