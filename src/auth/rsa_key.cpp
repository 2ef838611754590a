/*
 * Turns a decimal modulus and an exponent into an OpenSSL key, encodes the same pair as DER, and
 * verifies signatures. Make converts once and records either a key or the reason there is none.
 * MarshalPKIX works from the kept digits instead of the OpenSSL key, so a key that OpenSSL refused
 * can still be encoded. Verification borrows a prepared context from the pool of its hash, uses it
 * outside the lock and gives it back.
 */
#include "auth/rsa_key.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <climits>

namespace apigw::auth {
namespace {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// BN_dec2bn returns how many characters it used, sign included, and stops at the first that is no
// digit. Comparing that with the full length refuses trailing text: "12x" has 3 characters but
// only 2 are used.
Bn DecimalToBn(const std::string& digits) {
  BIGNUM* b = nullptr;
  if (BN_dec2bn(&b, digits.c_str()) != static_cast<int>(digits.size())) {
    BN_free(b);
    return nullptr;
  }
  return Bn(b);
}

// DER lengths below 128 take one byte. Longer ones take a byte with the top bit set that counts
// the length bytes, then the length, high byte first: 294 is 0x126 and becomes 82 01 26.
void AppendLength(std::string& out, std::size_t len) {
  if (len < 0x80) {
    out += static_cast<char>(len);
    return;
  }
  std::string bytes;
  for (; len > 0; len >>= 8) bytes.insert(bytes.begin(), static_cast<char>(len & 0xFF));
  out += static_cast<char>(0x80 | bytes.size());
  out += bytes;
}

void AppendTLV(std::string& out, unsigned char tag, std::string_view content) {
  out += static_cast<char>(tag);
  AppendLength(out, content.size());
  out += content;
}

// The content octets of a DER INTEGER: minimal two's complement.
std::string IntegerContent(const BIGNUM* n) {
  // BN_num_bytes gives 0 for zero, but a DER INTEGER needs at least one content octet.
  if (BN_is_zero(n)) return std::string(1, '\0');
  if (!BN_is_negative(n)) {
    std::string bytes(BN_num_bytes(n), '\0');
    BN_bn2bin(n, reinterpret_cast<unsigned char*>(bytes.data()));
    // A set top bit would read as a negative number, so a zero octet goes in front: 128 becomes 00
    // 80.
    if (static_cast<unsigned char>(bytes[0]) & 0x80) bytes.insert(bytes.begin(), '\0');
    return bytes;
  }
  // -n = ~(|n| - 1)
  Bn m(BN_dup(n));
  // Traced: -128 gives 127, 7F, inverted 80. -129 gives 128, 80, inverted 7F, which would read as
  // positive and so gets FF in front. -1 gives zero, which has no bytes, and ends as the single
  // octet FF.
  BN_set_negative(m.get(), 0);
  BN_sub_word(m.get(), 1);
  std::string bytes(BN_num_bytes(m.get()), '\0');
  BN_bn2bin(m.get(), reinterpret_cast<unsigned char*>(bytes.data()));
  for (char& c : bytes) c = static_cast<char>(~static_cast<unsigned char>(c));
  if (bytes.empty() || !(static_cast<unsigned char>(bytes[0]) & 0x80)) bytes.insert(bytes.begin(), '\xFF');
  return bytes;
}

std::string IntegerContent(std::int64_t v) {
  std::string bytes;
  for (int shift = 56; shift >= 0; shift -= 8)
    bytes += static_cast<char>((static_cast<std::uint64_t>(v) >> shift) & 0xFF);
  // Drop leading bytes that only repeat the sign.
  std::size_t i = 0;
  // Stops with at least one byte left, so 0 stays 00. 65537 shrinks from eight bytes to 01 00 01,
  // while 128 keeps 00 80 because the next byte has its top bit set.
  while (i + 1 < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    if ((b0 == 0x00 && !(b1 & 0x80)) || (b0 == 0xFF && (b1 & 0x80))) {
      ++i;
    } else {
      break;
    }
  }
  return bytes.substr(i);
}

const EVP_MD* MdOf(DigestKind hash) {
  switch (hash) {
    case DigestKind::sha256: return EVP_sha256();
    case DigestKind::sha384: return EVP_sha384();
    case DigestKind::sha512: return EVP_sha512();
  }
  return nullptr;
}

}  // namespace

// The result is not null even for an unusable key; such a key has a null pkey_ and a text in
// problem_.
std::shared_ptr<const RSAPublicKey> RSAPublicKey::Make(std::string n, std::int64_t e) {
  std::shared_ptr<RSAPublicKey> key(new RSAPublicKey(std::move(n), e));
  if (key->n_.empty()) {
    key->problem_ = "crypto/rsa: missing public modulus";
    return key;
  }
  if (e < 2) {
    key->problem_ = "crypto/rsa: public exponent too small";
    return key;
  }
  if (e > INT32_MAX) {
    key->problem_ = "crypto/rsa: public exponent too large";
    return key;
  }
  // Set before the steps that can fail and cleared only once the key exists, so each failure from
  // here on leaves this text behind.
  key->problem_ = "crypto/rsa: invalid public key";
  Bn bn_n = DecimalToBn(key->n_);
  Bn bn_e(BN_new());
  if (!bn_n || !bn_e || BN_is_negative(bn_n.get()) || BN_is_zero(bn_n.get()) ||
      !BN_set_word(bn_e.get(), static_cast<BN_ULONG>(e))) {
    return key;
  }
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  if (bld != nullptr && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n.get()) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e.get()))
    params = OSSL_PARAM_BLD_to_param(bld);
  if (ctx != nullptr && params != nullptr && EVP_PKEY_fromdata_init(ctx) > 0 &&
      EVP_PKEY_fromdata(ctx, &key->pkey_, EVP_PKEY_PUBLIC_KEY, params) > 0) {
    key->problem_.clear();
    key->size_ = static_cast<std::size_t>(EVP_PKEY_get_size(key->pkey_));
  }
  // The free functions accept null, so this one path cleans up whichever step failed. Clearing the
  // error queue keeps leftovers of a failure from showing up in later OpenSSL calls on the thread.
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  EVP_PKEY_CTX_free(ctx);
  ERR_clear_error();
  return key;
}

// Frees idle contexts only. One on loan belongs to a running VerifyPKCS1v15, so callers must keep
// the key alive for the length of that call.
RSAPublicKey::~RSAPublicKey() {
  for (auto& pool : pools_) {
    for (EVP_PKEY_CTX* ctx : pool.idle) EVP_PKEY_CTX_free(ctx);
  }
  EVP_PKEY_free(pkey_);
}

// Built from the inside out: a SEQUENCE of modulus and exponent goes into a BIT STRING, which
// follows the algorithm identifier in the outer SEQUENCE.
Result<std::string> RSAPublicKey::MarshalPKIX() const {
  if (n_.empty()) return Fail("asn1: structure error: empty integer");
  Bn n = DecimalToBn(n_);
  if (!n) return Fail("asn1: structure error: invalid integer");
  std::string ints;
  AppendTLV(ints, 0x02, IntegerContent(n.get()));
  AppendTLV(ints, 0x02, IntegerContent(e_));
  std::string rsa_key;
  AppendTLV(rsa_key, 0x30, ints);
  // AlgorithmIdentifier { rsaEncryption, NULL }
  static constexpr std::string_view kAlgorithm("\x30\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01\x05\x00", 15);
  std::string bits(1, '\0');  // no unused bits
  bits += rsa_key;
  std::string body(kAlgorithm);
  AppendTLV(body, 0x03, bits);
  std::string out;
  AppendTLV(out, 0x30, body);
  return out;
}

// The lock covers only the pop; a new context is set up outside it, so other threads do not wait
// for that. The enumerator's value indexes pools_, so a further DigestKind needs a larger array as
// well as a case in MdOf.
EVP_PKEY_CTX* RSAPublicKey::Acquire(DigestKind hash) const {
  ContextPool& pool = pools_[static_cast<std::size_t>(hash)];
  {
    std::lock_guard lock(pool.mu);
    if (!pool.idle.empty()) {
      EVP_PKEY_CTX* ctx = pool.idle.back();
      pool.idle.pop_back();
      return ctx;
    }
  }
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey_, nullptr);
  if (ctx == nullptr || EVP_PKEY_verify_init(ctx) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(ctx, MdOf(hash)) <= 0) {
    EVP_PKEY_CTX_free(ctx);
    ERR_clear_error();
    return nullptr;
  }
  return ctx;
}

void RSAPublicKey::Release(DigestKind hash, EVP_PKEY_CTX* ctx) const {
  ContextPool& pool = pools_[static_cast<std::size_t>(hash)];
  std::lock_guard lock(pool.mu);
  pool.idle.push_back(ctx);
}

Result<> RSAPublicKey::VerifyPKCS1v15(DigestKind hash, std::string_view text, std::string_view signature) const {
  if (pkey_ == nullptr) return Fail(problem_);
  static constexpr std::string_view kMismatch = "crypto/rsa: verification error";
  // OpenSSL would take a signature with its leading zero bytes left out.
  if (signature.size() != size_) return Fail(std::string(kMismatch));
  // 64 bytes hold a SHA-512 digest, the longest of the three.
  std::uint8_t digest[64];
  const std::size_t len = Digest(hash, text, digest);
  EVP_PKEY_CTX* ctx = Acquire(hash);
  if (ctx == nullptr) return Fail(std::string(kMismatch));
  const int ok =
      EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(), digest, len);
  // Given back before the result is looked at, so a failed verification returns its context too.
  // One verify_init serves many EVP_PKEY_verify calls.
  Release(hash, ctx);
  if (ok != 1) {
    ERR_clear_error();
    return Fail(std::string(kMismatch));
  }
  return {};
}

}  // namespace apigw::auth
