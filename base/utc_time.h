// The time now as an ISO 8601 UTC stamp ("2027-01-02T22:04:15Z"), the form of
// the sync's records and of an EPUB's dcterms:modified.
#pragma once

#include <ctime>
#include <string>

namespace qb {

inline std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace qb
