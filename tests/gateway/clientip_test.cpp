/*
 * Checks how a caller's address is picked from the connection's peer and a list of forwarded hops,
 * and how the trusted networks behind that choice are parsed. Text becomes TrustedProxies through
 * ParseTrustedProxyCIDRs; ResolveClientIP then looks at the peer first and at the hops only when
 * the peer is inside one of those networks. Malformed network text has to come back as an error
 * whose wording is compared exactly.
 */
#include "gateway/clientip.hpp"

#include <gtest/gtest.h>

namespace apigw::gateway {
namespace {

// A failed parse is recorded and an empty list returned, so the calling test goes on. The streamed
// t.error() is evaluated only on failure.
TrustedProxies Trusted(std::string_view text) {
  auto t = ParseTrustedProxyCIDRs(text);
  EXPECT_TRUE(t.has_value()) << t.error().Message();
  return t.value_or(TrustedProxies{});
}

TEST(ClientIP, ResolvesTheNearestUntrustedHop) {
  const TrustedProxies proxies = Trusted("10.0.0.0/8, 192.168.1.7/24,2001:db8::/32");
  struct Case {
    const char* name;
    const TrustedProxies* trusted;
    const char* peer;
    const char* forwarded;
    const char* want;
  };
  const TrustedProxies none;
  const Case cases[] = {
      {"no trusted list: header ignored", &none, "203.0.113.9:5555", "1.2.3.4", "203.0.113.9:5555"},
      {"peer not trusted", &proxies, "203.0.113.9:5555", "1.2.3.4", "203.0.113.9:5555"},
      {"empty header", &proxies, "10.1.1.1:80", "", "10.1.1.1:80"},
      {"client then trusted proxy", &proxies, "10.1.1.1:80", "198.51.100.4, 10.2.2.2", "198.51.100.4"},
      {"forged first, real caller last", &proxies, "10.1.1.1:80", "6.6.6.6,198.51.100.4", "198.51.100.4"},
      {"all trusted", &proxies, "10.1.1.1:80", "10.3.3.3, 192.168.1.200", "10.1.1.1:80"},
      {"unparsable entries skipped", &proxies, "10.1.1.1:80", "1.2.3.4:80,[1.2.3.4],host.example", "10.1.1.1:80"},
      {"port and bracket entries skipped", &proxies, "10.1.1.1:80", "198.51.100.4, 1.2.3.4:80", "198.51.100.4"},
      {"IPv4-mapped peer matches an IPv4 prefix", &proxies, "[::ffff:10.9.9.9]:443", "198.51.100.4", "198.51.100.4"},
      {"IPv6 peer in an IPv6 prefix", &proxies, "[2001:db8::1]:443", "198.51.100.4", "198.51.100.4"},
      {"entry trimmed", &proxies, "10.1.1.1:80", "  198.51.100.4  ", "198.51.100.4"},
      {"mapped entry kept as written", &proxies, "10.1.1.1:80", "::ffff:198.51.100.4", "::ffff:198.51.100.4"},
      {"mapped trusted entry skipped", &proxies, "10.1.1.1:80", "198.51.100.4,::ffff:10.0.0.5", "198.51.100.4"},
      {"zoned peer matches nothing", &proxies, "[fe80::1%eth0]:80", "198.51.100.4", "[fe80::1%eth0]:80"},
      {"leading zeros do not parse", &proxies, "10.1.1.1:80", "198.51.100.4,010.1.1.1", "198.51.100.4"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveClientIP(c.peer, c.forwarded, *c.trusted), c.want) << c.name;
}

TEST(ClientIP, ParsesAndMasksPrefixes) {
  const auto t = Trusted(" 10.1.2.3/8 ,, 2001:db8:1:2::5/64 ");
  // The empty item between the two commas is dropped, leaving two. ASSERT guards the indexing
  // below.
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].network.to_string(), "10.0.0.0");
  EXPECT_EQ(t[0].bits, 8);
  EXPECT_EQ(t[1].network.to_string(), "2001:db8:1:2::");
  EXPECT_TRUE(Trusted("").empty());
  EXPECT_TRUE(Trusted(" , ").empty());
  EXPECT_TRUE(isTrustedProxy(parseRemoteHost("10.200.0.1:1"), t));
  EXPECT_FALSE(isTrustedProxy(parseRemoteHost("11.0.0.1:1"), t));
  EXPECT_TRUE(isTrustedProxy(parseRemoteHost("0.0.0.1"), Trusted("0.0.0.0/0")));
  EXPECT_FALSE(isTrustedProxy(parseRemoteHost("[::1]:1"), Trusted("0.0.0.0/0")));
}

TEST(ClientIP, RefusesMalformedItemsWithTheParsersText) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"10.0.0.1", R"("10.0.0.1": netip.ParsePrefix("10.0.0.1"): no '/')"},
      {"10.0.0.0/8,10.0.0.0/33", R"("10.0.0.0/33": netip.ParsePrefix("10.0.0.0/33"): prefix length out of range)"},
      {"x/8", R"("x/8": netip.ParsePrefix("x/8"): ParseAddr("x"): unable to parse IP)"},
      {"10.0.0.0/08", R"("10.0.0.0/08": netip.ParsePrefix("10.0.0.0/08"): bad bits after slash: "08")"},
      {"10.0.0.0/", R"("10.0.0.0/": netip.ParsePrefix("10.0.0.0/"): bad bits after slash: "")"},
      {"fe80::1%eth0/64",
       R"("fe80::1%eth0/64": netip.ParsePrefix("fe80::1%eth0/64"): IPv6 zones cannot be present in a prefix)"},
  };
  for (const auto& c : cases) {
    // One bad item fails the whole list, even after a good one, and the message quotes just the
    // bad item.
    auto t = ParseTrustedProxyCIDRs(c.text);
    ASSERT_FALSE(t.has_value()) << c.text;
    EXPECT_EQ(t.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace apigw::gateway
