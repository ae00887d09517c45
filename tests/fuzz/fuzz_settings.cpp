// Random settings.ini texts, read as the program reads them (LoadSettings on
// the file), then made into fetch tuning and HTTP client options.
//
// Invariants: the file gives the same settings as the text; every value is one
// line; the settings written back as key=value lines read back the same (a
// round trip: no value changes by being read twice); the numbers stay within
// their limits (retries 0-10, every wait 0-60000 ms, at most 1000 chapters
// ahead, a page cap of 1 byte to 1 GiB, a positive deadline).
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/gbk.h"
#include "base/settings.h"
#include "fuzz_support.h"
#include "net/http_client.h"

namespace {


bool SameSettings(const qb::Settings& a, const qb::Settings& b) {
  for (const auto& k : qb::SettingKeys())
    if (a.*k.field != b.*k.field) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const qb::fuzz::Scratch& scratch = qb::fuzz::Scratch::Get();
  scratch.Reset();
  qb::fuzz::Put(scratch.path() / "settings.ini", text);
  const qb::Settings s = qb::LoadSettings(scratch.gbk());
  FUZZ_CHECK(SameSettings(s, qb::ParseSettings(text)));

  std::string again;
  for (const auto& k : qb::SettingKeys()) {
    const std::string& value = s.*k.field;
    FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
    again += std::string(k.key) + "=" + qb::GbkToUtf8(value) + "\n";
  }
  FUZZ_CHECK(SameSettings(qb::ParseSettings(again), s));

  const qb::FetchTuning t = qb::ReadFetchTuning(s);
  FUZZ_CHECK(t.retries >= 0 && t.retries <= qb::kMaxFetchRetries);
  FUZZ_CHECK(t.backoffMs >= 0 && t.backoffMs <= qb::kMaxFetchWaitMs);
  FUZZ_CHECK(t.gapMs >= 0 && t.gapMs <= qb::kMaxFetchWaitMs);
  FUZZ_CHECK(t.minChars >= 0);
  FUZZ_CHECK(t.cacheMaxBytes >= 0);
  FUZZ_CHECK(t.exportAhead >= 0 && t.exportAhead <= 1000);
  for (const std::string& phrase : t.blockPhrases) FUZZ_CHECK(!phrase.empty());
  const double maxMb = qb::FetchMaxMb(s), deadline = qb::FetchDeadlineSeconds(s);
  FUZZ_CHECK(std::isfinite(maxMb) && maxMb > 0 && std::isfinite(deadline) && deadline > 0);

  const qb::HttpOptions o = qb::WithFetchLimits(qb::HttpOptions::Shared(), s);
  FUZZ_CHECK(o.maxBytes >= 1 && o.maxBytes <= qb::kMaxBytesCeiling);
  FUZZ_CHECK(o.deadlineMs >= 1);
  FUZZ_CHECK(o.retries == t.retries && o.backoffMs == t.backoffMs && o.gapMs == t.gapMs);
  return 0;
}
