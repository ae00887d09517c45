#include "base/net_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>

namespace qb {
namespace {

std::mutex& SeamMutex() {
  static std::mutex m;
  return m;
}
// A multiset, so that two objects alive on one port each hold an entry and the port stays public
// until both are gone. Hold SeamMutex for each access.
std::multiset<int>& PublicPorts() {
  static std::multiset<int> ports;
  return ports;
}

bool TreatedAsPublic(uint32_t v4, int port) {
  if (v4 != 0x7F000001u || port <= 0) return false;
  std::lock_guard lock(SeamMutex());
  return PublicPorts().count(port) > 0;
}

bool IsLocalV4(uint32_t a) {
  const auto in = [a](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x00000000u, 8) ||   // 0/8: this network
         in(0x0A000000u, 8) ||   // 10/8
         in(0x64400000u, 10) ||  // 100.64/10: shared address space
         in(0x7F000000u, 8) ||   // 127/8: loopback
         in(0xA9FE0000u, 16) ||  // 169.254/16: link-local
         in(0xAC100000u, 12) ||  // 172.16/12
         in(0xC0000000u, 24) ||  // 192.0.0/24: protocol assignments
         in(0xC0A80000u, 16) ||  // 192.168/16
         in(0xC6120000u, 15) ||  // 198.18/15: benchmarking
         in(0xE0000000u, 4) ||   // multicast
         in(0xF0000000u, 4);     // reserved, broadcast
}

bool IsLocalV4At(uint32_t a, int port) { return IsLocalV4(a) && !TreatedAsPublic(a, port); }

uint32_t V4From(const unsigned char* b) {
  // Widened before shifting: a first byte of 128 or more would overflow a signed int at 24 bits.
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

bool IsLocalV6(const unsigned char* b, int port) {
  static const unsigned char kZero[16] = {};
  if (std::memcmp(b, kZero, 15) == 0 && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
  // IPv4 inside: ::ffff:a.b.c.d (mapped), ::a.b.c.d (compatible), 64:ff9b::a.b.c.d (NAT64).
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static const unsigned char kNat64[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(b, kMapped, 12) == 0 || std::memcmp(b, kZero, 12) == 0 || std::memcmp(b, kNat64, 12) == 0)
    return IsLocalV4At(V4From(b + 12), port);
  // The IPv4 address follows the 2002 prefix directly: 2002:c0a8:0101:: is judged as 192.168.1.1.
  if (b[0] == 0x20 && b[1] == 0x02) return IsLocalV4At(V4From(b + 2), port);  // 6to4
  if ((b[0] & 0xFE) == 0xFC) return true;                                     // fc00::/7: unique local
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;                     // fe80::/10: link-local
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return true;                     // fec0::/10: site-local
  if (b[0] == 0xFF) return true;                                              // multicast
  return false;
}

}  // namespace

bool IsLocalAddress(std::string_view ip, int port) {
  if (ip.size() >= 2 && ip.front() == '[' && ip.back() == ']') ip = ip.substr(1, ip.size() - 2);
  // Copied because inet_pton needs a terminated string and, given a zone, would reject the
  // address.
  const std::string text(ip.substr(0, ip.find('%')));  // a zone ("fe80::1%eth0")
  unsigned char bytes[16];
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return IsLocalV4At(V4From(bytes), port);
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) return IsLocalV6(bytes, port);
  return false;
}

bool IsLocalSocketAddress(const sockaddr* address) {
  if (!address) return true;
  if (address->sa_family == AF_INET) {
    sockaddr_in in;
    // Copied out rather than cast, which avoids alignment and aliasing trouble; the caller's
    // pointer must cover the whole structure of its family.
    std::memcpy(&in, address, sizeof in);
    return IsLocalV4At(ntohl(in.sin_addr.s_addr), ntohs(in.sin_port));
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 in6;
    std::memcpy(&in6, address, sizeof in6);
    return IsLocalV6(in6.sin6_addr.s6_addr, ntohs(in6.sin6_port));
  }
  return true;
}

namespace {

// scheme://[user@]host[:port]…: the part between "//" and the path.
std::string_view Authority(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#\\"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  return rest;
}

}  // namespace

std::string HostOfAddress(std::string_view url) {
  std::string_view a = Authority(url);
  if (!a.empty() && a.front() == '[') {
    const size_t close = a.find(']');
    // For "[::1]:80" the bracket closes at 4, so 3 characters from position 1 give "::1". Without
    // a closing bracket the rest is returned.
    return std::string(a.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(a.substr(0, a.find(':')));
}

int PortOfAddress(std::string_view url) {
  std::string_view a = Authority(url);
  if (!a.empty() && a.front() == '[') {
    const size_t close = a.find(']');
    // Drops the bracketed host first, as its own colons would be mistaken for the one before the
    // port.
    a = close == std::string_view::npos ? std::string_view() : a.substr(close + 1);
  }
  const size_t colon = a.find(':');
  if (colon != std::string_view::npos && colon + 1 < a.size()) {
    int port = 0;
    for (const char c : a.substr(colon + 1)) {
      // The size test runs before the next digit is added, which keeps a long run of digits from
      // overflowing the int. A character that is no digit makes the result 0.
      if (c < '0' || c > '9' || port > 65535) return 0;
      port = port * 10 + (c - '0');
    }
    return port;
  }
  // The fifth character tells "https" from "http:". A bare "host:" with nothing after the colon
  // also gets the default port.
  const bool https = url.size() >= 5 && (url[4] == 's' || url[4] == 'S');
  return https ? 443 : 80;
}

namespace testing_only {
PublicLoopbackPort::PublicLoopbackPort(int port) : port_(port) {
  std::lock_guard lock(SeamMutex());
  PublicPorts().insert(port_);
}
PublicLoopbackPort::~PublicLoopbackPort() {
  std::lock_guard lock(SeamMutex());
  // Erases by iterator, removing one entry; erasing by value would also drop those of other
  // objects on the same port.
  PublicPorts().erase(PublicPorts().find(port_));
}
}  // namespace testing_only

}  // namespace qb
