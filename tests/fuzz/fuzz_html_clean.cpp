// Fuzzing the cleaner of hostile HTML: whatever comes in, what comes out holds
// no script-like element, no event attribute and no address other than
// http(s) or relative (read by the checker in html_invariants.h, apart from
// the cleaner's own tokenizer), and a clean text (what came out) goes through
// again unchanged, byte for byte.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/html_clean.h"
#include "html_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const std::string clean = qb::CleanHtml(html);
  fuzz::CheckClean(clean);
  fuzz::Require(clean.size() <= html.size() * 4);
  fuzz::Require(qb::CleanHtml(clean) == clean);
  return 0;
}
