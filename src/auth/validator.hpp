// TokenValidator: the check the request pipeline makes on every authenticated
// request, and the refresh route on its refresh token. It knows no HTTP type:
// it takes the values of every Authorization header line as received and
// answers with the status and message to reply with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "auth/claims.hpp"
#include "auth/context.hpp"

namespace apigw::auth {

inline constexpr std::string_view kSchemeBearer = "bearer";
inline constexpr std::string_view kSchemeRefresh = "refresh";

// How a validation ended, for metrics: a fixed set.
enum class Outcome : std::uint8_t {
  cached,    // accepted from the validated-token cache
  verified,  // accepted after a full check
  noHeader,  // no single Authorization header with the scheme and a token
  malformed,
  unverifiable,  // no usable key or signing method
  signatureInvalid,
  invalidClaims,  // expired or not valid yet
  wrongType,      // an access token where a refresh token belongs, or the reverse
  noSession,      // the token's session is not in the snapshot
};
inline constexpr std::size_t kOutcomes = 9;
// "cached", "verified", "no_header", ... as metrics label them.
std::string_view ToString(Outcome o) noexcept;

struct TokenValidation {
  int status = 401;                         // 200 or 401
  std::string error;                        // the message to answer with; empty on success
  std::shared_ptr<const JWTClaims> claims;  // on success; ID is the session ID
  Outcome outcome = Outcome::noHeader;

  bool Ok() const noexcept { return status == 200; }
};

// kind: "bearer" (access tokens; validated ones are cached in the current
// context) or "refresh" (validated in full every time). The header must occur
// exactly once and hold two fields separated by white space, the first equal
// to kind in any letter case. Whatever the cache says, the token's session
// must be in the snapshot installed at the time of that check.
TokenValidation TokenValidator(const AuthContextHolder& holder, std::string_view kind,
                               std::span<const std::string_view> authorizationHeaderValues);

}  // namespace apigw::auth
