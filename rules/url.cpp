/*
 * Splits addresses into their parts, resolves links against a base and writes the result back as
 * text. ParseUri and FormatUri are the two ends; Resolve works between them on the parsed parts,
 * with Merge and RemoveDotSegments shaping the path. AbsoluteWebAddress cleans a page's raw link
 * before resolving it, and IsWebUri lets only http and https results with a host through.
 * WebAddressResolver joins plain links as strings and hands the others to AbsoluteWebAddress. Both
 * ways have to give the same text, so a change to cleaning or resolving must be matched in
 * PlainLinkByte and HasDotSegment.
 */
#include "rules/url.h"

#include <array>

namespace qb::rules {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view in) {
  // Example: "/a/b/../c" first moves "/a" and "/b" to out; then "/../c" becomes "/c" and takes
  // "/b" off again, which gives "/a/c".
  std::string out;
  while (!in.empty()) {
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      // Only two of the three bytes go: the second slash stays to open the next segment.
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../" || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // With nothing left in out to take off, ".." has no effect, so "/../x" gives "/x".
      const size_t slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search skips a leading slash, so a segment has at least one byte and the loop moves
      // on. Without a further slash next is npos and the rest is taken whole.
      const size_t next = in.find('/', in.front() == '/' ? 1 : 0);
      const std::string_view segment = in.substr(0, next);
      out.append(segment);
      in.remove_prefix(segment.size());
    }
  }
  return out;
}

// RFC 3986 section 5.2.3.
std::string Merge(const Uri& base, std::string_view path) {
  if (base.authority && base.path.empty()) return "/" + std::string(path);
  // What follows the base's last slash is replaced: "/dir/page" with "x" gives "/dir/x".
  const size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return std::string(path);
  return base.path.substr(0, slash + 1) + std::string(path);
}

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The host of an authority ("user@host:port" → "host"), lower case.
std::string HostOf(std::string_view authority) {
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  // An IPv6 host holds colons itself, so it is cut at "]": "[::1]:80" gives "[::1]". Without a
  // "]", npos + 1 wraps to 0 and the host is empty, which IsWebUri refuses.
  if (!authority.empty() && authority.front() == '[') return LowerAscii(std::string(authority.substr(0, authority.find(']') + 1)));
  return LowerAscii(std::string(authority.substr(0, authority.find(':'))));
}

}  // namespace

Uri ParseUri(std::string_view ref) {
  Uri u;
  // scheme: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) before the first ":",
  // when that ":" comes before any "/", "?" or "#".
  const size_t colon = ref.find(':');
  const size_t delim = ref.find_first_of("/?#");
  if (colon != std::string_view::npos && colon > 0 && (delim == std::string_view::npos || colon < delim) &&
      IsAlpha(ref[0])) {
    bool ok = true;
    for (size_t i = 1; i < colon; ++i) {
      const char c = ref[i];
      if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') ok = false;
    }
    // When a character does not fit a scheme, ref stays whole and the colon ends up in the path.
    if (ok) {
      u.scheme = LowerAscii(std::string(ref.substr(0, colon)));
      ref.remove_prefix(colon + 1);
    }
  }
  // The fragment goes before the query, because a "?" behind the "#" belongs to the fragment:
  // "a#b?c" has no query.
  if (const size_t hash = ref.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(ref.substr(hash + 1));
    ref = ref.substr(0, hash);
  }
  if (const size_t q = ref.find('?'); q != std::string_view::npos) {
    u.query = std::string(ref.substr(q + 1));
    ref = ref.substr(0, q);
  }
  if (ref.substr(0, 2) == "//") {
    ref.remove_prefix(2);
    const size_t slash = ref.find('/');
    u.authority = std::string(ref.substr(0, slash));
    ref = slash == std::string_view::npos ? std::string_view() : ref.substr(slash);
  }
  u.path = std::string(ref);
  return u;
}

std::string FormatUri(const Uri& u) {
  std::string out;
  if (!u.scheme.empty()) out += u.scheme + ":";
  if (u.authority) out += "//" + *u.authority;
  out += u.path;
  // Presence counts here, not content: an empty query still writes its "?", so "a?" is formatted
  // as "a?" again.
  if (u.query) out += "?" + *u.query;
  if (u.fragment) out += "#" + *u.fragment;
  return out;
}

namespace {

// RFC 3986 section 5.2.2, on a parsed base and reference.
Uri Resolve(const Uri& base, const Uri& r) {
  Uri t;
  if (!r.scheme.empty()) {
    t.scheme = r.scheme;
    t.authority = r.authority;
    t.path = RemoveDotSegments(r.path);
    t.query = r.query;
  } else {
    if (r.authority) {
      t.authority = r.authority;
      t.path = RemoveDotSegments(r.path);
      t.query = r.query;
    } else {
      if (r.path.empty()) {
        // A reference without a path stays on the base's page: "?p=2" against "/a?x=1" gives
        // "/a?p=2", while "#top" keeps "?x=1".
        t.path = base.path;
        t.query = r.query ? r.query : base.query;
      } else {
        t.path = r.path.front() == '/' ? RemoveDotSegments(r.path) : RemoveDotSegments(Merge(base, r.path));
        t.query = r.query;
      }
      t.authority = base.authority;
    }
    t.scheme = base.scheme;
  }
  // The base's own fragment is not carried over, even when the reference is empty.
  t.fragment = r.fragment;
  return t;
}

bool IsWebUri(const Uri& u) {
  // Comparing with lower case is enough, since ParseUri lowers the scheme.
  return (u.scheme == "http" || u.scheme == "https") && u.authority && !HostOf(*u.authority).empty();
}

}  // namespace

std::string ResolveReference(std::string_view baseText, std::string_view refText) {
  const Uri base = ParseUri(baseText);
  if (base.scheme.empty()) return {};
  return FormatUri(Resolve(base, ParseUri(refText)));
}

bool IsWebAddress(std::string_view address) { return IsWebUri(ParseUri(address)); }

std::string AbsoluteWebAddress(std::string_view base, std::string_view link) {
  // Taken as unsigned, so that bytes from 0x80 up, as in UTF-8 text, do not count as negative and
  // get trimmed.
  const auto blank = [](unsigned char c) { return c <= 0x20; };
  while (!link.empty() && blank(static_cast<unsigned char>(link.front()))) link.remove_prefix(1);
  while (!link.empty() && blank(static_cast<unsigned char>(link.back()))) link.remove_suffix(1);
  if (link.empty()) return {};
  static const char kHex[] = "0123456789ABCDEF";
  std::string clean;
  clean.reserve(link.size());
  for (const char ch : link) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t' || c == '\n' || c == '\r') continue;  // as browsers do: "java\nscript:" is "javascript:"
    // "%" is not in this list, so escapes already in the link stay as they are and are not encoded
    // twice.
    if (c < 0x20 || c >= 0x7F || c == ' ' || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
        c == '`' || c == '{' || c == '|' || c == '}') {
      if (c == '\\') {
        clean += '/';  // browsers read a backslash in a web address as a slash
        continue;
      }
      clean += '%';
      // High half of the byte first, then the low half: 0xE4 becomes "%E4".
      clean += kHex[c >> 4];
      clean += kHex[c & 15];
    } else {
      clean += static_cast<char>(c);
    }
  }
  // The base is parsed once and the result not parsed again where that gives
  // the same parts: with an authority, which holds no "/", "?" or "#", the
  // formatted address reads back as it was built.
  const Uri b = ParseUri(base);
  if (!IsWebUri(b)) return {};
  Uri t = Resolve(b, ParseUri(clean));
  if (!t.authority) t = ParseUri(FormatUri(t));
  if (!IsWebUri(t)) return {};
  t.fragment.reset();
  if (t.path.empty()) t.path = "/";
  return FormatUri(t);
}

namespace {

// A byte of a link that AbsoluteWebAddress keeps as it is and that has no
// part in reading the link's parts: letters, digits and - . _ ~ / ! $ & ' ( ) * + , ; = @.
bool PlainLinkByte(unsigned char c) {
  // Built once, on the first call. ":", "%", "#" and "?" stay out of the table; operator() admits
  // "?" by itself.
  static const auto kPlain = [] {
    std::array<bool, 256> t{};
    for (int b = 'a'; b <= 'z'; ++b) t[b] = true;
    for (int b = 'A'; b <= 'Z'; ++b) t[b] = true;
    for (int b = '0'; b <= '9'; ++b) t[b] = true;
    for (const char b : std::string_view("-._~/!$&'()*+,;=@")) t[static_cast<unsigned char>(b)] = true;
    return t;
  }();
  return kPlain[c];
}

bool HasDotSegment(std::string_view path) {
  // Only the dots: one that starts a segment and is the whole of it, or two.
  for (size_t i = path.find('.'); i != std::string_view::npos; i = path.find('.', i + 1)) {
    // A dot inside a name, as in "page.html", starts no segment. "..b" and "..." are names too,
    // since neither "/" nor the end follows the second dot.
    if (i > 0 && path[i - 1] != '/') continue;
    size_t end = i + 1;
    if (end < path.size() && path[end] == '.') ++end;
    if (end == path.size() || path[end] == '/') return true;
  }
  return false;
}

}  // namespace

WebAddressResolver::WebAddressResolver(std::string_view base) : base_(base) {
  const Uri b = ParseUri(base);
  web_ = IsWebUri(b);
  if (!web_) return;
  Uri origin;
  origin.scheme = b.scheme;
  origin.authority = b.authority;
  origin_ = FormatUri(origin);
  const std::string path = b.path.empty() ? "/" : b.path;
  // "/dir/page.html" gives "/dir/". When folder_ stays empty, relative links take the full way,
  // while links from the root can still be joined to origin_.
  if (!HasDotSegment(path) && path.front() == '/') folder_ = path.substr(0, path.rfind('/') + 1);
}

std::string WebAddressResolver::operator()(std::string_view link) const {
  if (!web_) return {};
  // The plain forms: "/dir/page.html?q" and "page.html?q", without a scheme, "%" or dot segments.
  const std::string_view path = link.substr(0, link.find('?'));
  // An empty path, as in "?p=2", needs the base's page rather than its folder, and "//host/x"
  // brings its own authority, so both go the full way.
  bool plain = !link.empty() && !path.empty() && link.front() != '.' && !HasDotSegment(path) &&
               !(link.size() > 1 && link[0] == '/' && link[1] == '/') && (link.front() == '/' || !folder_.empty());
  for (size_t i = 0; plain && i < link.size(); ++i) {
    const auto c = static_cast<unsigned char>(link[i]);
    plain = PlainLinkByte(c) || (c == '?' && i >= path.size());
  }
  if (!plain) return AbsoluteWebAddress(base_, link);
  std::string out;
  out.reserve(origin_.size() + folder_.size() + link.size());
  out += origin_;
  if (link.front() != '/') out += folder_;
  out += link;
  return out;
}

std::string PercentEncode(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    // "%", "/" and "&" are encoded as well, so text that already holds escapes gets a second
    // layer: "%20" becomes "%2520".
    if (IsAlpha(ch) || IsDigit(ch) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace qb::rules
