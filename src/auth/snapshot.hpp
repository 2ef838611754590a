// The auth snapshot the core hands the gateway: the keys that sign tokens, the
// live sessions with their organisation and gateway-enforced permissions, and
// each organisation's domains. Its JSON form is the core's; member names match
// without regard to letter case, and a missing or null member is empty.
// Once installed, a snapshot is never changed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "auth/domains.hpp"
#include "auth/rsa_key.hpp"
#include "helpers/error.hpp"
#include "helpers/format.hpp"
#include "json/record.hpp"

namespace apigw::auth {

// The permission name basic invalidation checks.
inline constexpr std::string_view kBasicInvalidationPermission = "BasicInvalidationRequest";

// One session's entry.
struct AuthConfig {
  // 0: the account belongs to no organisation (a system administrator).
  std::int64_t orgId = 0;
  // Permission name -> granted; a missing name counts as not granted.
  std::map<std::string, bool, std::less<>> gatewayEnforcedPerms;

  bool Allows(std::string_view permission) const {
    auto it = gatewayEnforcedPerms.find(permission);
    return it != gatewayEnforcedPerms.end() && it->second;
  }
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Key id -> key; a null entry is a member the core sent without a key.
using PubKeyMap = std::map<std::int64_t, std::shared_ptr<const RSAPublicKey>>;
// Session ID -> its entry.
using SessionMap = std::unordered_map<std::string, AuthConfig, StringHash, std::equal_to<>>;

struct Auth {
  PubKeyMap pubKeys;
  SessionMap sessions;
  OrgDomainsQGMap orgDomainsQg;
  std::string version;
  bool quit = false;

  // The session's entry, or nullptr.
  const AuthConfig* FindSession(std::string_view id) const {
    auto it = sessions.find(id);
    return it == sessions.end() ? nullptr : &it->second;
  }

  // SHA-256 of the canonical record, 64 lowercase hex digits; equal for equal
  // content whatever the member order. Errors: "failed to marshal pubkey %d:
  // %w" for a key that has no DER form.
  Result<std::string> HashCode() const;

  // The canonical record's compact JSON, which HashCode digests.
  Result<std::string> CanonicalJSON() const;
};

// Decodes the core's JSON into a fresh record; `out` is replaced only on
// success. Moduli keep every digit. Errors are the JSON decoder's, and
// "math/big: cannot unmarshal %q into a *big.Int" for a modulus that is not a
// bare integer.
Result<> DecodeAuth(std::string_view text, Auth& out);

}  // namespace apigw::auth

namespace apigw::json {

// The messaging layer decodes payloads and replies with Unmarshal; a snapshot
// needs the decoder above, because its moduli do not fit a double.
template <>
Result<> Unmarshal<auth::Auth>(std::string_view bytes, auth::Auth& out);

// The members whose wire form is the snapshot's own: keys with moduli as bare
// integers, maps keyed by integers, sessions written in key order. Big
// integers kept by the parser are refused where a number of 64 bits or a text
// is due.
struct PubKeysCodec {
  static void Write(Writer& w, const auth::PubKeyMap& keys);
  static Result<> Read(const boost::json::value& v, auth::PubKeyMap& out);
};
struct SessionsCodec {
  static void Write(Writer& w, const auth::SessionMap& sessions);
  static Result<> Read(const boost::json::value& v, auth::SessionMap& out);
};
struct OrgDomainsCodec {
  static void Write(Writer& w, const auth::OrgDomainsQGMap& orgs);
  static Result<> Read(const boost::json::value& v, auth::OrgDomainsQGMap& out);
};
struct SnapshotInt {
  static void Write(Writer& w, std::int64_t v) { w.Int(v); }
  static Result<> Read(const boost::json::value& v, std::int64_t& out);
};
struct SnapshotText {
  static void Write(Writer& w, const std::string& v) { w.String(v); }
  static Result<> Read(const boost::json::value& v, std::string& out);
};

template <>
struct Record<auth::AuthConfig> {
  using R = auth::AuthConfig;
  static constexpr std::string_view kTypeName = "ds.AuthConfig";
  static constexpr auto kMembers = std::tuple{
      Bind<SnapshotInt>("OrgID", &R::orgId),
      Bind("GatewayEnforcedPerms", &R::gatewayEnforcedPerms),
  };
};

// The core's wire form (written for tests and tools that play the core).
template <>
struct Record<auth::Auth> {
  using R = auth::Auth;
  static constexpr std::string_view kTypeName = "ds.Auth";
  static constexpr auto kMembers = std::tuple{
      Bind<PubKeysCodec>("PubKeys", &R::pubKeys),
      Bind<SessionsCodec>("Sessions", &R::sessions),
      Bind<OrgDomainsCodec>("OrgDomainsQG", &R::orgDomainsQg),
      Bind<SnapshotText>("Version", &R::version),
      Bind("Quit", &R::quit),
  };
};

}  // namespace apigw::json

namespace apigw {

// %v of a snapshot and its type name in messages ("*ds.Auth").
template <>
struct Formatter<auth::Auth> {
  static constexpr std::string_view kTypeName = "ds.Auth";
  static void Format(std::string& out, const auth::Auth& a);
};

}  // namespace apigw
