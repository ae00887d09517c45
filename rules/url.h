// Web addresses for rule sites: RFC 3986 reference resolution, the check that
// an address is http or https, and percent-encoding for templates.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qb::rules {

// The five components of an address (RFC 3986 section 3); an absent
// authority, query or fragment is told from an empty one.
struct Uri {
  std::string scheme;  // lower case; empty for a relative reference
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

Uri ParseUri(std::string_view reference);
std::string FormatUri(const Uri& uri);

// RFC 3986 section 5.2: `reference` resolved against the absolute `base`
// (fragment kept). Empty when base has no scheme.
std::string ResolveReference(std::string_view base, std::string_view reference);

// An http or https address with a host.
bool IsWebAddress(std::string_view address);

// What a page's link becomes: surrounding blanks trimmed, tabs and line breaks
// inside dropped, bytes that may not stand in an address percent-encoded,
// resolved against `base`, the fragment dropped. Empty unless the result is
// an http or https address (javascript:, file:, data:, mailto: … are dropped).
std::string AbsoluteWebAddress(std::string_view base, std::string_view link);

// AbsoluteWebAddress for the many links of one page: the base is read once,
// and the common links (a path from the root, or one relative to the base's
// folder, of plain characters and without "." or ".." segments) are joined
// to it directly, with the same result.
class WebAddressResolver {
 public:
  explicit WebAddressResolver(std::string_view base);
  std::string operator()(std::string_view link) const;

 private:
  std::string base_;
  bool web_ = false;
  std::string origin_;  // "scheme://authority"
  std::string folder_;  // the base's path up to its last "/"; empty when it has dot segments
};

// Percent-encoding of bytes for a template's {key}: A-Z a-z 0-9 - . _ ~ stay,
// every other byte becomes %XX.
std::string PercentEncode(std::string_view bytes);

}  // namespace qb::rules
