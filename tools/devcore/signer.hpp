// Token signing for the development core and the tests: an RSA key made at
// start, its public half in the snapshot's form, and RS256 tokens.
//
// The snapshot and the claims are written by hand, member by member, not
// from the gateway's records (auth::Auth, auth::JWTClaims): the tests feed
// them to the gateway, which decodes them with those records, and an encoder
// derived from the same description would share any mistake in it (a
// misspelt name, a coder that reads what it writes but not what the core
// sends) instead of showing it. The claims come in another order than the
// record's, as a token from elsewhere may.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "json/writer.hpp"

namespace apigw::devcore {

std::string Base64Url(std::string_view bytes);

class Signer {
 public:
  explicit Signer(int bits = 2048);
  ~Signer();
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  // {"N":<decimal modulus>,"E":<exponent>}, the snapshot's key object.
  void WritePublicKey(json::Writer& w) const;
  // A signed token: "kid" 1, "typ" claim `type` ("Bearer" or "Refresh"),
  // "jti" the session, expiring `ttl` seconds from now.
  std::string Token(std::string_view session, std::string_view type, std::int64_t ttl, std::string_view user) const;
  // Signs header.payload as given (both already base64url) with RS256.
  std::string Sign(std::string_view signing_input) const;

 private:
  EVP_PKEY* key_ = nullptr;
};

// The auth snapshot as the core sends it: this signer's key as key 1 and the
// sessions given (session id -> organisation id), each allowed to send basic
// invalidations.
std::string SnapshotJSON(const Signer& signer, const std::map<std::string, std::int64_t>& sessions);

// The same with each session's basic invalidation permission given, and the
// organisations' domains (organisation id -> domain -> QRL group id).
struct SessionGrant {
  std::int64_t org = 0;
  bool basicInvalidation = true;
};
using OrgDomains = std::map<std::int64_t, std::map<std::string, std::int64_t>>;
std::string SnapshotJSON(const Signer& signer, const std::map<std::string, SessionGrant>& sessions,
                         const OrgDomains& orgDomains);

}  // namespace apigw::devcore
