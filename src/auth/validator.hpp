// TokenValidator: the check the request pipeline makes on every authenticated
// request, and the refresh route on its refresh token. It knows no HTTP type:
// it takes the values of every Authorization header line as received and
// answers with the status and message to reply with.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "auth/claims.hpp"
#include "auth/context.hpp"

namespace apigw::auth {

inline constexpr std::string_view kSchemeBearer = "bearer";
inline constexpr std::string_view kSchemeRefresh = "refresh";

struct TokenValidation {
  int Status = 401;    // 200 or 401
  std::string Error;   // the message to answer with; empty on success
  std::shared_ptr<const JWTClaims> Claims;  // on success; ID is the session ID

  bool ok() const noexcept { return Status == 200; }
};

// kind: "bearer" (access tokens; validated ones are cached in the current
// context) or "refresh" (validated in full every time). The header must occur
// exactly once and hold two fields separated by white space, the first equal
// to kind in any letter case. Whatever the cache says, the token's session
// must be in the snapshot installed at the time of that check.
TokenValidation TokenValidator(const AuthContextHolder& holder, std::string_view kind,
                               std::span<const std::string> authorizationHeaderValues);

}  // namespace apigw::auth
