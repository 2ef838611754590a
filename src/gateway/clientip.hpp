// The caller's address: the TCP peer, or — when the peer is a trusted proxy —
// the nearest X-Forwarded-For entry that is not itself a trusted proxy.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/error.hpp"

namespace apigw::gateway {

struct Prefix {
  boost::asio::ip::address network;  // masked to the prefix length
  int bits = 0;
};
using TrustedProxies = std::vector<Prefix>;

// "10.0.0.0/8, 192.168.0.0/16" -> prefixes in order; errors read
// "\"10.0.0.1\": netip.ParsePrefix(\"10.0.0.1\"): no '/'".
Result<TrustedProxies> ParseTrustedProxyCIDRs(std::string_view text);

// peer is the address as the server reports it ("1.2.3.4:5678", "[::1]:80").
std::string ResolveClientIP(std::string_view peer, std::string_view forwarded, const TrustedProxies& trusted);

// An invalid address (none parsed) is never trusted.
struct ParsedAddress {
  bool valid = false;
  bool zoned = false;
  boost::asio::ip::address addr;
};
bool isTrustedProxy(const ParsedAddress& a, const TrustedProxies& trusted);
ParsedAddress parseRemoteHost(std::string_view peer);

}  // namespace apigw::gateway
