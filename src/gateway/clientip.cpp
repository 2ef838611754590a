/*
 * Proxy prefixes are parsed once into masked networks, and each request's peer and forwarded
 * header are then resolved against that list to one address text. ParseTrustedProxyCIDRs builds
 * the list through ParsePrefix and Masked. ResolveClientIP parses the peer with parseRemoteHost
 * and the header entries with ParseAddr, and asks isTrustedProxy about each parsed address. The
 * functions share no state, so the list is the only thing carried from one step to the other.
 */
#include "gateway/clientip.hpp"

#include <charconv>

#include "helpers/format.hpp"

namespace apigw::gateway {
namespace {

// The result is a view into the caller's text, valid only as long as that text is. Blank input
// gives an empty view.
std::string_view Trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// A bare address as the platform's parser takes it: dotted IPv4 or IPv6 with
// an optional zone; no ports, brackets or names.
ParsedAddress ParseAddr(std::string_view text) {
  ParsedAddress out;
  if (text.empty() || text.find_first_of("[]/ ") != std::string_view::npos) return out;
  boost::system::error_code ec;
  const std::string s(text);
  if (s.find(':') == std::string::npos) {
    auto v4 = boost::asio::ip::make_address_v4(s, ec);
    if (ec) return out;
    out.addr = v4;
  } else {
    auto v6 = boost::asio::ip::make_address_v6(s, ec);
    if (ec) return out;
    out.zoned = v6.scope_id() != 0 || s.find('%') != std::string::npos;
    if (v6.is_v4_mapped() && !out.zoned) {
      out.addr = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6);
    } else {
      out.addr = v6;
    }
  }
  out.valid = true;
  return out;
}

// Relies on p.network being masked already, as Masked leaves it: only the address is masked here
// before the two are compared. Families never match each other.
bool Contains(const Prefix& p, const boost::asio::ip::address& a) {
  if (p.network.is_v4() != a.is_v4()) return false;
  if (a.is_v4()) {
    const auto want = p.network.to_v4().to_uint();
    // Zero bits needs its own case because shifting a 32-bit value by 32 is undefined. For /8 the
    // shift is 24 and the mask 0xFF000000.
    const auto mask = p.bits == 0 ? 0u : ~0u << (32 - p.bits);
    return (a.to_v4().to_uint() & mask) == want;
  }
  const auto net = p.network.to_v6().to_bytes();
  const auto bytes = a.to_v6().to_bytes();
  int bits = p.bits;
  for (std::size_t i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    // For a /20 the first two bytes are compared whole and the third under 0xF0; bits then drops
    // to -4 and the loop ends. With /0 the loop never runs and every IPv6 address matches.
    const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if ((bytes[i] & mask) != net[i]) return false;
  }
  return true;
}

Prefix Masked(const boost::asio::ip::address& a, int bits) {
  if (a.is_v4()) {
    const auto mask = bits == 0 ? 0u : ~0u << (32 - bits);
    return {boost::asio::ip::address_v4(a.to_v4().to_uint() & mask), bits};
  }
  auto bytes = a.to_v6().to_bytes();
  int left = bits;
  for (auto& b : bytes) {
    // Once left reaches zero or less the mask is 0, which clears all remaining bytes.
    const unsigned mask = left >= 8 ? 0xFFu : left <= 0 ? 0u : (0xFFu << (8 - left)) & 0xFFu;
    b = static_cast<unsigned char>(b & mask);
    left -= 8;
  }
  return {boost::asio::ip::address_v6(bytes), bits};
}

Result<Prefix> ParsePrefix(std::string_view s) {
  auto fail = [&](std::string_view msg) { return Fail(Sprintf("netip.ParsePrefix(%q): %s", s, msg)); };
  const auto slash = s.rfind('/');
  if (slash == std::string_view::npos) return fail("no '/'");
  const std::string_view addr_text = s.substr(0, slash);
  // Prefixes keep IPv4-mapped IPv6 addresses as IPv6 (no unmapping here).
  boost::system::error_code ec;
  boost::asio::ip::address addr;
  if (addr_text.find(':') == std::string_view::npos) {
    addr = boost::asio::ip::make_address_v4(std::string(addr_text), ec);
  } else {
    auto v6 = boost::asio::ip::make_address_v6(std::string(addr_text), ec);
    if (!ec && (v6.scope_id() != 0 || addr_text.find('%') != std::string_view::npos))
      return fail("IPv6 zones cannot be present in a prefix");
    addr = v6;
  }
  if (ec || addr_text.empty() || addr_text.find_first_of("[] ") != std::string_view::npos)
    return fail(Sprintf("ParseAddr(%q): unable to parse IP", addr_text));
  const std::string_view bits_text = s.substr(slash + 1);
  const auto bad_bits = [&] { return fail("bad bits after slash: " + Quote(bits_text)); };
  // A lone "0" is allowed, but longer texts must start with 1 to 9, so "08" and "+8" are refused.
  if (bits_text.empty() || (bits_text.size() > 1 && (bits_text[0] < '1' || bits_text[0] > '9'))) return bad_bits();
  int bits = 0;
  const auto [ptr, err] = std::from_chars(bits_text.data(), bits_text.data() + bits_text.size(), bits);
  // The pointer check catches trailing text: "8x" parses as 8 but stops before the end.
  if (err != std::errc() || ptr != bits_text.data() + bits_text.size()) return bad_bits();
  if (bits < 0 || bits > (addr.is_v4() ? 32 : 128)) return fail("prefix length out of range");
  return Masked(addr, bits);
}

}  // namespace

Result<TrustedProxies> ParseTrustedProxyCIDRs(std::string_view text) {
  TrustedProxies out;
  text = Trim(text);
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = Trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // Empty items are skipped, so a trailing or doubled comma is harmless and blank text yields an
    // empty list.
    if (item.empty()) continue;
    auto prefix = ParsePrefix(item);
    if (!prefix) return Fail(Errorf("%q: %w", item, prefix.error()));
    out.push_back(*prefix);
  }
  return out;
}

bool isTrustedProxy(const ParsedAddress& a, const TrustedProxies& trusted) {
  if (!a.valid || a.zoned) return false;
  for (const auto& p : trusted)
    if (Contains(p, a.addr)) return true;
  return false;
}

ParsedAddress parseRemoteHost(std::string_view peer) {
  std::string_view host = peer;
  // Split host and port the way the platform does: "[v6]:port" or "host:port"
  // with exactly one colon; anything else is taken whole.
  if (!peer.empty() && peer.front() == '[') {
    const auto close = peer.find(']');
    if (close != std::string_view::npos && close + 1 < peer.size() && peer[close + 1] == ':' &&
        peer.find(':', close + 2) == std::string_view::npos)
      host = peer.substr(1, close - 1);
  } else if (const auto colon = peer.find(':');
             colon != std::string_view::npos && peer.find(':', colon + 1) == std::string_view::npos) {
    host = peer.substr(0, colon);
  }
  return ParseAddr(host);
}

std::string ResolveClientIP(std::string_view peer, std::string_view forwarded, const TrustedProxies& trusted) {
  if (trusted.empty()) return std::string(peer);
  // The peer is judged before the header is looked at, so the header counts only when a trusted
  // proxy delivered it.
  if (forwarded.empty() || !isTrustedProxy(parseRemoteHost(peer), trusted)) return std::string(peer);
  std::string_view rest = forwarded;
  while (true) {
    const auto comma = rest.rfind(',');
    const std::string_view entry = Trim(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
    if (!entry.empty()) {
      const ParsedAddress a = ParseAddr(entry);
      if (a.valid && !isTrustedProxy(a, trusted)) return std::string(entry);
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(0, comma);
  }
  // No entry qualified, so the answer is the peer text unchanged, with its port if it had one.
  return std::string(peer);
}

}  // namespace apigw::gateway
