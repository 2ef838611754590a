#include "auth/claims.hpp"

#include <algorithm>
#include <cmath>

namespace apigw::json {
namespace {

// "aud": one text or a list of texts.
Result<> ReadAudience(const boost::json::value& v, std::vector<std::string>& out) {
  if (v.is_null()) return {};
  if (v.is_string()) {
    out.assign(1, std::string(v.get_string().data(), v.get_string().size()));
    return {};
  }
  if (!v.is_array()) return Fail("invalid type for claim");
  std::vector<std::string> list;
  for (const auto& e : v.get_array()) {
    if (!e.is_string()) return Fail("invalid type for claim");
    list.emplace_back(e.get_string().data(), e.get_string().size());
  }
  out = std::move(list);
  return {};
}

}  // namespace

Result<> Codec<auth::NumericDate>::Read(const boost::json::value& v, auth::NumericDate& out) {
  // Beyond about 292 billion years either way, times stop meaning anything.
  constexpr double kLimit = 9.2e18;
  if (v.is_int64()) {
    out.Seconds = v.get_int64();
  } else if (v.is_uint64()) {
    out.Seconds = v.get_uint64() > static_cast<std::uint64_t>(kLimit) ? static_cast<std::int64_t>(kLimit)
                                                                      : static_cast<std::int64_t>(v.get_uint64());
  } else if (v.is_double()) {
    const double s = std::floor(v.get_double());
    out.Seconds = static_cast<std::int64_t>(std::clamp(s, -kLimit, kLimit));
  } else {
    return Fail(TypeError(v, "jwt.NumericDate"));
  }
  return {};
}

void Codec<auth::JWTClaims>::Write(Writer& w, const auth::JWTClaims& c) {
  w.BeginObject();
  OptMember(w, "iss", c.Issuer);
  OptMember(w, "sub", c.Subject);
  OptMember(w, "aud", c.Audience);
  OptMember(w, "exp", c.ExpiresAt);
  OptMember(w, "nbf", c.NotBefore);
  OptMember(w, "iat", c.IssuedAt);
  OptMember(w, "jti", c.ID);
  Member(w, "typ", c.Type);
  OptMember(w, "email", c.Email);
  OptMember(w, "preferred_username", c.Username);
  Member(w, "accountType", c.AccountType);
  OptMember(w, "tolmereController", c.Extra);
  w.EndObject();
}

Result<> Codec<auth::JWTClaims>::Read(const boost::json::value& v, auth::JWTClaims& c) {
  auto obj = ObjectOf(v, "auth.JWTClaims");
  if (!obj) return Fail(obj.error());
  if (*obj == nullptr) return {};
  const auto& o = **obj;
  if (auto r = ReadMember(o, "iss", c.Issuer); !r) return r;
  if (auto r = ReadMember(o, "sub", c.Subject); !r) return r;
  if (const auto* aud = FindMember(o, "aud")) {
    if (auto r = ReadAudience(*aud, c.Audience); !r) return r;
  }
  if (auto r = ReadMember(o, "exp", c.ExpiresAt); !r) return r;
  if (auto r = ReadMember(o, "nbf", c.NotBefore); !r) return r;
  if (auto r = ReadMember(o, "iat", c.IssuedAt); !r) return r;
  if (auto r = ReadMember(o, "jti", c.ID); !r) return r;
  if (auto r = ReadMember(o, "typ", c.Type); !r) return r;
  if (auto r = ReadMember(o, "email", c.Email); !r) return r;
  if (auto r = ReadMember(o, "preferred_username", c.Username); !r) return r;
  if (auto r = ReadMember(o, "accountType", c.AccountType); !r) return r;
  return ReadMember(o, "tolmereController", c.Extra);
}

}  // namespace apigw::json
