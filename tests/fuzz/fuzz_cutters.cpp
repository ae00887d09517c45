// Random bytes into the four introduction cutters and the 多玩 search cutter.
// Nothing may crash, and no cut may be longer than its page.
//
// Each input is cut twice: as it is, and as a page in which the bytes 0x01 to
// 0x17 stand for the markers the cutters look for, behind a page head that
// reaches past the 100 bytes the cutters skip, so that the random pages get
// far into the cutters.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/gbk.h"
#include "harvest/duowan.h"
#include "harvest/feiku.h"
#include "harvest/yanqing.h"
#include "harvest/yuedu.h"

namespace {

constexpr std::string_view kBase = "http://book.example";

void Check(bool ok) {
  if (!ok) std::abort();
}

const std::vector<std::string>& Markers() {
  static const std::vector<std::string> markers = {
      qb::Gbk("文章简介"),
      "<br>",
      "<!-- end wzjj -->",
      qb::Gbk("书籍简介"),
      "</strong>",
      "<br />",
      qb::Gbk("<!--结束书的参数-->"),
      qb::Gbk("[书籍简介]"),
      "</table>",
      "<div id=\"CrbsSum\">",
      "</div>",
      "&nbsp;",
      "&nb",
      "sp;",
      qb::Gbk("关键字是："),
      "<li>",
      "<a href=\"" + std::string(kBase) + "/",
      "index.html\"",
      "\"_blank\">",
      "</a>",
      "<b>",
      "<",
      ">",
  };
  return markers;
}

std::string Expand(std::string_view data) {
  std::string page(110, ' ');
  const auto& markers = Markers();
  for (const char c : data) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 1 && b <= markers.size()) {
      page += markers[b - 1];
    } else {
      page += c;
    }
  }
  return page;
}

void CutAll(std::string_view page) {
  static const std::string kNone = qb::Gbk("没有简介");
  const std::string duowan = qb::CutDuowanIntro(page);
  Check(duowan == kNone || duowan.size() <= page.size());
  Check(qb::CutYueduIntro(page).size() <= page.size());
  Check(qb::CutYanqingIntro(page).size() <= page.size());
  Check(qb::CutFeikuIntro(page).size() <= page.size());

  const qb::SearchResults found = qb::CutDuowanSearch(page, kBase);
  const auto& names = found.results.names;
  const auto& addresses = found.results.addresses;
  Check(names.size() == addresses.size());
  Check(found.keywordMarker || (names.empty() && !found.noneFound));
  Check(!found.noneFound || names.empty());
  // Every entry takes at least its markers' bytes of the page.
  Check(names.size() <= page.size() / 8);
  size_t total = 0;
  for (size_t i = 0; i < names.size(); ++i) total += names[i].size() + addresses[i].size();
  Check(total <= page.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CutAll(bytes);
  CutAll(Expand(bytes));
  return 0;
}
