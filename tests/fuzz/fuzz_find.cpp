// FindFrom against std::string_view::find. The input gives a needle, a start
// and a piece of text that is repeated into a page of up to 64 KB (so that
// searches run past the first places and the counted bytes into the rarer-byte,
// memchr and memmem paths), with the needle put in at a chosen place or not.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "harvest/scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const size_t needleLength = data[0] % 80;
  const size_t copies = 1 + data[1] % 64;
  const size_t where = static_cast<size_t>(data[2]) << 8 | data[3];
  const bool insert = data[4] & 1;
  std::string_view rest(reinterpret_cast<const char*>(data) + 5, size - 5);
  const std::string needle(rest.substr(0, std::min(needleLength, rest.size())));
  rest.remove_prefix(needle.size());
  std::string text;
  if (!rest.empty()) {
    while (text.size() < 65536 && copies * rest.size() > text.size()) text += rest;
  }
  if (insert) text.insert(text.empty() ? 0 : where % (text.size() + 1), needle);
  const int len = static_cast<int>(text.size());
  for (const int start :
       {-1, 0, 1, static_cast<int>(where % (text.size() + 1)), len - static_cast<int>(needle.size()), len}) {
    const size_t found =
        needle.empty() ? std::string_view::npos : std::string_view(text).find(needle, start < 0 ? 0 : start);
    const int expected = found == std::string_view::npos ? -1 : static_cast<int>(found);
    if (qb::FindFrom(needle, text, start) != expected) std::abort();
  }
  return 0;
}
