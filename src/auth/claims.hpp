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
  std::int64_t Seconds = 0;
  friend bool operator==(const NumericDate&, const NumericDate&) = default;
};

inline constexpr std::int64_t AccountTypeSystemAdmin = 1;
inline constexpr std::int64_t AccountTypeUser = 2;
inline constexpr std::int64_t AccountTypeIDPUser = 3;

inline constexpr std::string_view kTypeBearer = "Bearer";
inline constexpr std::string_view kTypeRefresh = "Refresh";

struct JWTClaims {
  std::string Issuer;                    // "iss"
  std::string Subject;                   // "sub"
  std::vector<std::string> Audience;     // "aud": a list, or a single text
  std::optional<NumericDate> ExpiresAt;  // "exp"
  std::optional<NumericDate> NotBefore;  // "nbf"
  std::optional<NumericDate> IssuedAt;   // "iat"
  std::string ID;                        // "jti": the session ID
  std::string Type;                      // "typ": "Bearer" or "Refresh"
  std::string Email;                     // "email"
  std::string Username;                  // "preferred_username"
  std::int64_t AccountType = 0;          // "accountType"
  boost::json::object Extra;             // "tolmereController"

  friend bool operator==(const JWTClaims&, const JWTClaims&) = default;
};

}  // namespace apigw::auth

namespace apigw::json {

// A number; other types: "json: cannot unmarshal string into value of type
// jwt.NumericDate". Values beyond the representable range are clamped.
template <>
struct Codec<auth::NumericDate> {
  static void Write(Writer& w, const auth::NumericDate& d) { w.Int(d.Seconds); }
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
  static constexpr std::string_view type_name = "auth.JWTClaims";
  static constexpr auto members = std::tuple{
      Bind("iss", &R::Issuer, kOmitEmpty),
      Bind("sub", &R::Subject, kOmitEmpty),
      Bind<AudienceCodec>("aud", &R::Audience, kOmitEmpty),
      Bind("exp", &R::ExpiresAt, kOmitEmpty),
      Bind("nbf", &R::NotBefore, kOmitEmpty),
      Bind("iat", &R::IssuedAt, kOmitEmpty),
      Bind("jti", &R::ID, kOmitEmpty),
      Bind("typ", &R::Type),
      Bind("email", &R::Email, kOmitEmpty),
      Bind("preferred_username", &R::Username, kOmitEmpty),
      Bind("accountType", &R::AccountType),
      Bind("tolmereController", &R::Extra, kOmitEmpty),
  };
};

}  // namespace apigw::json
