// An RSA public key of the auth snapshot: the modulus exactly as the core
// wrote it (decimal digits of any length), the public exponent, and the
// OpenSSL key built from them once, when the snapshot is decoded.
#pragma once

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "auth/digest.hpp"
#include "helpers/error.hpp"

namespace apigw::auth {

class RSAPublicKey {
 public:
  // Moduli longer than this many digits (about 66000 bits) are refused when
  // a snapshot is decoded: no RSA implementation verifies with them, and
  // converting them costs time quadratic in their length.
  static constexpr std::size_t kMaxModulusDigits = 20000;

  // n: decimal digits with an optional leading "-", or empty for a key
  // without a modulus. Keys that cannot verify anything are still made: the
  // snapshot digest covers them, and verifying with them reports why.
  static std::shared_ptr<const RSAPublicKey> Make(std::string n, std::int64_t e);

  RSAPublicKey(const RSAPublicKey&) = delete;
  RSAPublicKey& operator=(const RSAPublicKey&) = delete;
  ~RSAPublicKey();

  const std::string& N() const noexcept { return n_; }  // empty: no modulus
  std::int64_t E() const noexcept { return e_; }

  // The DER form of the key as a SubjectPublicKeyInfo (PKIX). Error without a
  // modulus: "asn1: structure error: empty integer".
  Result<std::string> MarshalPKIX() const;

  // Checks an RSASSA-PKCS1-v1_5 signature over `text`. Errors:
  // "crypto/rsa: verification error", or what makes the key unusable:
  // "crypto/rsa: missing public modulus", "crypto/rsa: public exponent too
  // small", "crypto/rsa: public exponent too large", "crypto/rsa: invalid
  // public key". Safe to call from any number of threads.
  Result<> VerifyPKCS1v15(DigestKind hash, std::string_view text, std::string_view signature) const;

  // The OpenSSL key, or nullptr when unusable.
  EVP_PKEY* Native() const noexcept { return pkey_; }

 private:
  RSAPublicKey(std::string n, std::int64_t e) : n_(std::move(n)), e_(e) {}

  // Verification contexts ready for one hash, reused across calls: setting
  // one up costs a fair part of a verification.
  struct ContextPool {
    std::mutex mu;
    std::vector<EVP_PKEY_CTX*> idle;
  };
  EVP_PKEY_CTX* Acquire(DigestKind hash) const;
  void Release(DigestKind hash, EVP_PKEY_CTX* ctx) const;

  std::string n_;
  std::int64_t e_ = 0;
  EVP_PKEY* pkey_ = nullptr;
  std::string problem_;   // why pkey_ is null
  std::size_t size_ = 0;  // modulus length in bytes
  mutable std::array<ContextPool, 3> pools_;
};

}  // namespace apigw::auth
