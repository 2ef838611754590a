// Validation of the compact signed tokens (header.payload.signature, each
// unpadded base64url) that the core issues, against the snapshot's keys:
// RS256, RS384 or RS512 only, the key named by a numeric "kid", the signature
// over the first two segments as received, "exp" strictly in the future and
// "nbf" not, without leeway. Error texts are the category, ": ", the detail
// and, where a lower layer failed, ": " and its message, for example
// "token is unverifiable: error while executing keyfunc: no key found".
#pragma once

#include <string_view>

#include "auth/claims.hpp"
#include "auth/snapshot.hpp"
#include "helpers/error.hpp"

namespace apigw::auth {

// The first words of every refusal ValidateToken gives, by category.
inline constexpr std::string_view kMalformed = "token is malformed";
inline constexpr std::string_view kUnverifiable = "token is unverifiable";
inline constexpr std::string_view kSignatureInvalid = "token signature is invalid";
inline constexpr std::string_view kInvalidClaims = "token has invalid claims";

// Parsing, key selection, signature and times; fills `claims` (which should
// start empty) as far as decoding got.
Result<> ValidateToken(const PubKeyMap& keys, std::string_view token, JWTClaims& claims);

// ValidateToken, then "typ" must be "Bearer": "wrong type of token: %s".
Result<> ValidateAccessToken(const PubKeyMap& keys, std::string_view token, JWTClaims& claims);

// ValidateToken, then "typ" must be "Refresh".
Result<> ValidateRefreshToken(const PubKeyMap& keys, std::string_view token, JWTClaims& claims);

}  // namespace apigw::auth
