// The claims of the access and refresh tokens the core issues: the registered
// claims of RFC 7519, then the controller's own. The gateway uses the token ID
// (the session ID) and the times; the rest is carried along.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/json/object.hpp>

#include "json/record.hpp"

namespace apigw::auth {

// A numeric date: whole seconds since 1970-01-01 UTC. Fractions are cut off
// downwards, as the token library keeps times to the second.
struct NumericDate {
  std::int64_t seconds = 0;
  friend bool operator==(const NumericDate&, const NumericDate&) = default;
};

inline constexpr std::int64_t AccountTypeSystemAdmin = 1;
inline constexpr std::int64_t AccountTypeUser = 2;
inline constexpr std::int64_t AccountTypeIDPUser = 3;

inline constexpr std::string_view kTypeBearer = "Bearer";
inline constexpr std::string_view kTypeRefresh = "Refresh";

struct JWTClaims {
  std::string issuer;                    // "iss"
  std::string subject;                   // "sub"
  std::vector<std::string> audience;     // "aud": a list, or a single text
  std::optional<NumericDate> expiresAt;  // "exp"
  std::optional<NumericDate> notBefore;  // "nbf"
  std::optional<NumericDate> issuedAt;   // "iat"
  std::string id;                        // "jti": the session ID
  std::string type;                      // "typ": "Bearer" or "Refresh"
  std::string email;                     // "email"
  std::string username;                  // "preferred_username"
  std::int64_t accountType = 0;          // "accountType"
  boost::json::object extra;             // "tolmereController"

  friend bool operator==(const JWTClaims&, const JWTClaims&) = default;
};

}  // namespace apigw::auth

namespace apigw::json {

// A number; other types: "json: cannot unmarshal string into value of type
// jwt.NumericDate". Values beyond the representable range are clamped.
template <>
struct Codec<auth::NumericDate> {
  static void Write(Writer& w, const auth::NumericDate& d) { w.Int(d.seconds); }
  static Result<> Read(const boost::json::value& v, auth::NumericDate& out);
};

// "aud": one text or a list of texts; written as a list.
struct AudienceCodec {
  static void Write(Writer& w, const std::vector<std::string>& v) { Codec<std::vector<std::string>>::Write(w, v); }
  static Result<> Read(const boost::json::value& v, std::vector<std::string>& out);
};

// Members as the token carries them; empty ones left out, "typ" and
// "accountType" always written.
template <>
struct Record<auth::JWTClaims> {
  using R = auth::JWTClaims;
  static constexpr std::string_view kTypeName = "auth.JWTClaims";
  static constexpr auto kMembers = std::tuple{
      Bind("iss", &R::issuer, kOmitEmpty),
      Bind("sub", &R::subject, kOmitEmpty),
      Bind<AudienceCodec>("aud", &R::audience, kOmitEmpty),
      Bind("exp", &R::expiresAt, kOmitEmpty),
      Bind("nbf", &R::notBefore, kOmitEmpty),
      Bind("iat", &R::issuedAt, kOmitEmpty),
      Bind("jti", &R::id, kOmitEmpty),
      Bind("typ", &R::type),
      Bind("email", &R::email, kOmitEmpty),
      Bind("preferred_username", &R::username, kOmitEmpty),
      Bind("accountType", &R::accountType),
      Bind("tolmereController", &R::extra, kOmitEmpty),
  };
};

}  // namespace apigw::json
