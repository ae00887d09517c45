// Fuzzing the notice cleaner: any page, however broken, gives a body without
// a script-like element, an event attribute or an address other than http(s)
// or relative (html_invariants.h), and that body, cleaned again, comes back
// byte for byte (a body may hold a body tag of its own, so it is cleaned as a
// text, not taken apart again).
#include <cstdint>
#include <string>
#include <string_view>

#include "html_invariants.h"
#include "base/html_clean.h"
#include "net/notice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  const std::string body = qb::CleanNoticeBody(page);
  fuzz::CheckClean(body);
  fuzz::Require(qb::CleanHtml(body) == body);
  return 0;
}
