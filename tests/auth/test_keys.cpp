/*
 * Creates RSA key pairs with OpenSSL on first use and builds tokens around them. A key holds the
 * private handle for signing plus the modulus and exponent, from which its public half is made for
 * the validator. Header and payload JSON is encoded and signed as given, without being parsed, so
 * tests can put a good signature on content that must be refused.
 */
#include "test_keys.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <chrono>
#include <stdexcept>

#include "auth/base64.hpp"
#include "json/codec.hpp"

namespace apigw::auth::testing {
namespace {

// OpenSSL allocates n, e and dec, so each is released once its value has been copied into k. pkey
// stays open because signing needs it later.
TestKey Generate(unsigned bits) {
  TestKey k;
  k.pkey = EVP_RSA_gen(bits);
  if (k.pkey == nullptr) throw std::runtime_error("RSA key generation failed");
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  EVP_PKEY_get_bn_param(k.pkey, OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(k.pkey, OSSL_PKEY_PARAM_RSA_E, &e);
  char* dec = BN_bn2dec(n);
  k.n = dec;
  OPENSSL_free(dec);
  k.e = static_cast<std::int64_t>(BN_get_word(e));
  BN_free(n);
  BN_free(e);
  return k;
}

// Any name other than RS384 and RS512 gets SHA-256.
const EVP_MD* MdFor(std::string_view alg) {
  if (alg == "RS384") return EVP_sha384();
  if (alg == "RS512") return EVP_sha512();
  return EVP_sha256();
}

}  // namespace

// Each accessor has its own static, so the two 2048-bit keys differ, and a key is generated only
// when first asked for.
const TestKey& Key2048() {
  static const TestKey k = Generate(2048);
  return k;
}
const TestKey& OtherKey2048() {
  static const TestKey k = Generate(2048);
  return k;
}
const TestKey& Key4096() {
  static const TestKey k = Generate(4096);
  return k;
}

std::string Header(std::string_view alg, std::string_view kid) {
  return "{\"alg\":\"" + std::string(alg) + "\",\"kid\":" + std::string(kid) + ",\"typ\":\"JWT\"}";
}

std::string Forge(std::string_view header_json, std::string_view payload_json, std::string_view signature) {
  return EncodeSegment(header_json) + "." + EncodeSegment(payload_json) + "." + EncodeSegment(signature);
}

std::string Sign(const TestKey& key, std::string_view alg, std::string_view header_json,
                 std::string_view payload_json) {
  // alg picks only the hash and is not compared with the header, so a token can claim RS512 over
  // an RS384 signature.
  const std::string input = EncodeSegment(header_json) + "." + EncodeSegment(payload_json);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t len = 0;
  std::string sig;
  // Without a buffer, EVP_DigestSign only reports the largest signature size in len. The call
  // after the resize signs and sets len to the bytes written.
  if (EVP_DigestSignInit(ctx, nullptr, MdFor(alg), nullptr, key.pkey) != 1 ||
      EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    EVP_MD_CTX_free(ctx);
    throw std::runtime_error("signing failed");
  }
  sig.resize(len);
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(input.data()), input.size());
  sig.resize(len);
  EVP_MD_CTX_free(ctx);
  return input + "." + EncodeSegment(sig);
}

std::string Sign(const TestKey& key, std::string_view alg, const JWTClaims& claims, std::string_view kid) {
  return Sign(key, alg, Header(alg, kid), json::Marshal(claims));
}

JWTClaims AccessClaims(std::string_view session, std::int64_t now_seconds) {
  JWTClaims c;
  c.id = session;
  c.type = "Bearer";
  c.subject = "admin";
  c.username = "admin";
  c.accountType = AccountTypeSystemAdmin;
  c.issuedAt = NumericDate{now_seconds};
  c.expiresAt = NumericDate{now_seconds + 3600};
  return c;
}

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace apigw::auth::testing
