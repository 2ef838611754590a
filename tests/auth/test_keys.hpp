// Real RSA keys for the auth tests, generated once per test binary, and
// tokens signed (or forged) with them.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "auth/claims.hpp"
#include "auth/snapshot.hpp"

namespace apigw::auth::testing {

struct TestKey {
  EVP_PKEY* pkey = nullptr;  // private key, lives for the whole binary
  std::string n;             // modulus, decimal
  std::int64_t e = 0;

  std::shared_ptr<const RSAPublicKey> Public() const { return RSAPublicKey::Make(n, e); }
};

const TestKey& Key2048();
const TestKey& OtherKey2048();
const TestKey& Key4096();

// {"alg":<alg>,"kid":<kid>,"typ":"JWT"}; kid is written as given (JSON text).
std::string Header(std::string_view alg, std::string_view kid = "1");

// header.payload.signature with an RSA PKCS #1 v1.5 signature over the first
// two segments with the hash that alg names (RS256, RS384 or RS512).
std::string Sign(const TestKey& key, std::string_view alg, std::string_view header_json, std::string_view payload_json);
std::string Sign(const TestKey& key, std::string_view alg, const JWTClaims& claims, std::string_view kid = "1");

// Segments with whatever signature bytes are given.
std::string Forge(std::string_view header_json, std::string_view payload_json, std::string_view signature);

// Claims of a live access token: jti, typ "Bearer", exp an hour ahead.
JWTClaims AccessClaims(std::string_view session, std::int64_t now_seconds);

std::int64_t NowSeconds();

}  // namespace apigw::auth::testing
