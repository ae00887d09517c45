// A public site may not make the program reach this machine or its local
// network; a site that lives there may. Two loopback servers stand for the
// two: the test seam makes the "site" server's port count as public, while
// the "service" server stays what it is, a local address.
#include <gtest/gtest.h>

#include "base/net_address.h"
#include "base/settings.h"
#include "base/sites.h"
#include "net/client_context.h"
#include "net/http_client.h"
#include "support/loopback_server.h"

namespace qb {
namespace {

struct AddressCase {
  const char* ip;
  bool local;
};
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.ip; }

class LocalAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(LocalAddressTest, Classifies) { EXPECT_EQ(IsLocalAddress(GetParam().ip), GetParam().local); }

INSTANTIATE_TEST_SUITE_P(Addresses, LocalAddressTest,
                         ::testing::Values(AddressCase{"127.0.0.1", true}, AddressCase{"127.8.9.10", true},
                                           AddressCase{"10.1.2.3", true}, AddressCase{"172.16.0.1", true},
                                           AddressCase{"172.31.255.255", true}, AddressCase{"172.32.0.1", false},
                                           AddressCase{"192.168.1.1", true}, AddressCase{"169.254.169.254", true},
                                           AddressCase{"100.64.0.1", true}, AddressCase{"0.0.0.0", true},
                                           AddressCase{"224.0.0.1", true}, AddressCase{"255.255.255.255", true},
                                           AddressCase{"8.8.8.8", false}, AddressCase{"93.184.216.34", false},
                                           AddressCase{"::1", true}, AddressCase{"[::1]", true},
                                           AddressCase{"::", true}, AddressCase{"fe80::1%eth0", true},
                                           AddressCase{"fd00::1", true}, AddressCase{"::ffff:127.0.0.1", true},
                                           AddressCase{"::ffff:8.8.8.8", false}, AddressCase{"64:ff9b::a00:1", true},
                                           AddressCase{"2002:c0a8:101::1", true}, AddressCase{"2606:4700::1111", false},
                                           AddressCase{"not-an-address", false}),
                         [](const auto& info) {
                           std::string name;
                           for (const char c : std::string(info.param.ip))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST(LocalOrigin, NumericNamesAndTheSeam) {
  EXPECT_TRUE(IsLocalOrigin("http://127.0.0.1:8080/duowan"));
  EXPECT_TRUE(IsLocalOrigin("http://localhost/"));
  EXPECT_TRUE(IsLocalOrigin("https://[::1]:8443"));
  EXPECT_FALSE(IsLocalOrigin("http://8.8.8.8/"));
  EXPECT_FALSE(IsLocalOrigin("http://no-such-host.invalid/"));  // a name that resolves to nothing is public
  EXPECT_FALSE(IsLocalOrigin(""));
  {
    testing_only::PublicLoopbackPort seam(8080);
    EXPECT_FALSE(IsLocalOrigin("http://127.0.0.1:8080/"));
    EXPECT_TRUE(IsLocalOrigin("http://127.0.0.1:8081/"));
  }
  EXPECT_TRUE(IsLocalOrigin("http://127.0.0.1:8080/"));
}

class PrivateNetworkTest : public ::testing::Test {
 protected:
  test::LoopbackServer site;     // counts as public
  test::LoopbackServer service;  // a service on this machine
  testing_only::PublicLoopbackPort seam{site.port()};
  HttpClient client;

  std::string ServiceOnLocalhost(std::string_view path) const {
    return "http://localhost:" + std::to_string(service.port()) + std::string(path);
  }
  // What a fetch for `origin` of `url` says; "" when it arrived.
  std::string Fetch(const std::string& url, const std::string& origin) {
    std::string body;
    try {
      client.Get(url, body, origin);
    } catch (const FetchError& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(PrivateNetworkTest, PublicOriginReachesNoLocalAddress) {
  const std::string origin = site.Url("");
  // The address itself, a name that resolves to it, and a redirect from the public site to it.
  for (const std::string& url :
       {service.Url("/ok"), ServiceOnLocalhost("/ok"), site.Url("/goto?to=" + service.Url("/ok"))}) {
    SCOPED_TRACE(url);
    const std::string error = Fetch(url, origin);
    EXPECT_NE(error.find("refused: "), std::string::npos) << error;
    EXPECT_NE(error.find("local network"), std::string::npos) << error;
  }
  EXPECT_EQ(service.Hits("/ok"), 0);
  EXPECT_EQ(Fetch(site.Url("/ok"), origin), "");  // its own pages arrive
}

TEST_F(PrivateNetworkTest, LocalOriginMayReachLocalAddresses) {
  EXPECT_EQ(Fetch(service.Url("/ok"), service.Url("")), "");
  EXPECT_EQ(Fetch(site.Url("/goto?to=" + service.Url("/ok")), service.Url("")), "");
  EXPECT_EQ(Fetch(service.Url("/ok"), ""), "");  // without an origin, the address is its own
  EXPECT_EQ(service.Hits("/ok"), 3);
}

TEST_F(PrivateNetworkTest, AConnectionKeptOpenIsCheckedToo) {
  ASSERT_EQ(Fetch(service.Url("/ok"), service.Url("")), "");  // leaves a connection to the service open
  const std::string error = Fetch(service.Url("/ok"), site.Url(""));
  EXPECT_NE(error.find("refused: 127.0.0.1"), std::string::npos) << error;
  EXPECT_EQ(service.Hits("/ok"), 1);
}

TEST_F(PrivateNetworkTest, RefusalIsNotRetried) {
  client.SetRetries(3, 1, 0);
  EXPECT_NE(Fetch(service.Url("/ok"), site.Url("")), "");
  EXPECT_EQ(service.Targets().size(), 0u);
}

// The harvest context fetches pages and pictures (the export's, the reader's)
// for the site's base: a public site's picture on a local service stays unfetched.
TEST_F(PrivateNetworkTest, SitePicturesFollowTheSiteBase) {
  Settings settings = DefaultSettings();
  const Site& duowan = *SiteByCode(1);
  std::string body;
  settings.*duowan.base = site.Url("/duowan");
  ClientHarvestContext publicSite(client, &duowan, settings, "/nonexistent/");
  EXPECT_THROW(publicSite.FetchRaw(service.Url("/ok"), body), FetchError);
  EXPECT_FALSE(publicSite.SaveUrlToFile(service.Url("/ok"), "/nonexistent/x"));
  EXPECT_THROW(publicSite.FetchPage(ServiceOnLocalhost("/ok"), body), FetchError);
  EXPECT_EQ(service.Hits("/ok"), 0);

  settings.*duowan.base = service.Url("/duowan");  // a home server
  ClientHarvestContext homeSite(client, &duowan, settings, "/nonexistent/");
  homeSite.FetchRaw(service.Url("/ok"), body);
  EXPECT_EQ(body, "ok");
}

}  // namespace
}  // namespace qb
