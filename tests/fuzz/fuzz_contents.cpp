// The 多玩 contents page cut in one pass from its UTF-8 bytes against the cut
// of its decoded text: the same entries, titles, addresses and bar offsets.
// Input bytes below 0x18 stand for the cut's markers and for characters of
// one, two and no GBK bytes, so that the fuzzer builds lists quickly; any
// other byte stands for itself (malformed UTF-8 included).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/gbk.h"
#include "harvest/chapters.h"
#include "harvest/duowan.h"

namespace {

constexpr const char* kTokens[] = {"<li>",
                                   "<a href=\"",
                                   "\"",
                                   ">",
                                   "</a>",
                                   "<div id=\"textlist\"",
                                   "<!-- end textlist -->",
                                   "&nbsp;",
                                   "多",
                                   "😀",
                                   "·",
                                   "€",
                                   "é",
                                   " ",
                                   "\r\n",
                                   "\xE5\xA4",
                                   "<",
                                   "0123456789012345678901234567890123456789",
                                   "\xEF\xBB\xBF",
                                   "第一章",
                                   "<li><a href=\"1.html\">一</a>",
                                   "\x80",
                                   "</li>",
                                   "x"};

bool Same(const qb::ChapterListCut& a, const qb::ChapterListCut& b) {
  if (a.moveBar != b.moveBar || a.barMax != b.barMax || a.firstStep != b.firstStep || a.lastStep != b.lastStep ||
      a.entries.size() != b.entries.size())
    return false;
  for (size_t i = 0; i < a.entries.size(); ++i) {
    const auto &x = a.entries[i], &y = b.entries[i];
    if (x.barBefore != y.barBefore || x.title != y.title || x.address != y.address || x.barAfter != y.barAfter)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string page;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] < sizeof kTokens / sizeof kTokens[0])
      page += kTokens[data[i]];
    else
      page += static_cast<char>(data[i]);
  }
  if (!Same(qb::CutDuowanChaptersFromUtf8(page), qb::CutDuowanChapters(qb::DecodeUtf8Page(page)))) std::abort();
  return 0;
}
