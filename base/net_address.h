// Which addresses belong to the user's own machine or local network, so that
// a page from a public site cannot make the program connect to them (a
// printer's or a router's web page, a service on loopback).
#pragma once

#include <string>
#include <string_view>

struct sockaddr;

namespace qb {

// True for loopback, link-local, private (RFC 1918, unique local IPv6),
// shared (100.64/10), unspecified, multicast, broadcast and reserved
// addresses, and for IPv4 addresses written inside IPv6 ones (mapped,
// compatible, NAT64) that are such. `ip` is a numeric address ("127.0.0.1",
// "::1", "[fe80::1]"); anything else is no local address. `port` (0: any)
// only matters to the test seam below.
bool IsLocalAddress(std::string_view ip, int port = 0);
// The same for a socket address (AF_INET or AF_INET6; other families count as local).
bool IsLocalSocketAddress(const sockaddr* address);

// The host of an http(s) address, without brackets, user or port ("" when it has none).
std::string HostOfAddress(std::string_view url);
// Its port: the one written, else 80 for http and 443 for https.
int PortOfAddress(std::string_view url);

namespace testing_only {
// Tests stand for a public site with a loopback server: while one of these
// lives, connections to 127.0.0.1 on `port` count as public. Only code in the
// process reaches it: no setting, variable or page does.
class PublicLoopbackPort final {
 public:
  explicit PublicLoopbackPort(int port);
  ~PublicLoopbackPort();
  PublicLoopbackPort(const PublicLoopbackPort&) = delete;
  PublicLoopbackPort& operator=(const PublicLoopbackPort&) = delete;

 private:
  int port_;
};
}  // namespace testing_only

}  // namespace qb
