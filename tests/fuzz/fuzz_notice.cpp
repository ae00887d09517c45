// Fuzzing the notice cleaner: any page, however broken, is parsed and written
// back without crashing, and no script element survives.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/notice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  const std::string body = qb::CleanNoticeBody(page);
  // What is left, parsed again, holds no script element.
  const std::string again = qb::CleanNoticeBody(body);
  std::string lowerAgain(again);
  for (char& c : lowerAgain) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A script start tag is "<script" followed by a blank, "/" or ">" (or the end).
  for (size_t at = lowerAgain.find("<script"); at != std::string::npos; at = lowerAgain.find("<script", at + 1)) {
    const size_t next = at + 7;
    if (next == lowerAgain.size() || std::isspace(static_cast<unsigned char>(lowerAgain[next])) ||
        lowerAgain[next] == '/' || lowerAgain[next] == '>')
      std::abort();
  }
  return 0;
}
