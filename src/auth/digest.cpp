// The low-level SHA-2 calls go straight to the CPU's SHA instructions; the
// EVP one-shots fetch the algorithm on every call, which costs more than
// hashing a token.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "auth/digest.hpp"

#include <openssl/sha.h>

namespace apigw::auth {

Sha256Digest Sha256(std::string_view data) noexcept {
  Sha256Digest out;
  SHA256_CTX c;
  SHA256_Init(&c);
  SHA256_Update(&c, data.data(), data.size());
  SHA256_Final(out.data(), &c);
  return out;
}

std::size_t Digest(DigestKind kind, std::string_view data, std::uint8_t* out) noexcept {
  switch (kind) {
    case DigestKind::sha256: {
      SHA256_CTX c;
      SHA256_Init(&c);
      SHA256_Update(&c, data.data(), data.size());
      SHA256_Final(out, &c);
      return SHA256_DIGEST_LENGTH;
    }
    case DigestKind::sha384: {
      SHA512_CTX c;
      SHA384_Init(&c);
      SHA384_Update(&c, data.data(), data.size());
      SHA384_Final(out, &c);
      return SHA384_DIGEST_LENGTH;
    }
    case DigestKind::sha512: {
      SHA512_CTX c;
      SHA512_Init(&c);
      SHA512_Update(&c, data.data(), data.size());
      SHA512_Final(out, &c);
      return SHA512_DIGEST_LENGTH;
    }
  }
  return 0;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace apigw::auth
