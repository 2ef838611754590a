/*
 * Makes an RSA key, signs tokens with it and writes the snapshot that lets a gateway verify them.
 * A token is header and claims, each base64url encoded and joined by a dot, followed by the
 * signature over exactly that text. The snapshot publishes the public half under the same key
 * number the token header names, so the two must change together. Signing and writing leave the
 * key unchanged.
 */
#include "devcore/signer.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <boost/beast/core/detail/base64.hpp>

#include <chrono>
#include <cstdlib>
#include <iostream>

namespace apigw::devcore {

std::string Base64Url(std::string_view bytes) {
  namespace b64 = boost::beast::detail::base64;
  std::string out(b64::encoded_size(bytes.size()), '\0');
  out.resize(b64::encode(out.data(), bytes.data(), bytes.size()));
  // Turns the standard alphabet into the URL one and drops the padding, as JWTs require: the bytes
  // FB FF encode to "+/8=" and come out as "-_8".
  for (auto& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// Aborts when no key can be made, so a constructed signer always holds one. The context is freed
// here, the key in the destructor.
Signer::Signer(int bits) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
  if (!ctx || EVP_PKEY_keygen_init(ctx) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) <= 0 ||
      EVP_PKEY_keygen(ctx, &key_) <= 0) {
    std::cerr << "cannot generate an RSA key\n";
    std::abort();
  }
  EVP_PKEY_CTX_free(ctx);
}

Signer::~Signer() { EVP_PKEY_free(key_); }

void Signer::WritePublicKey(json::Writer& w) const {
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  // Given a null pointer, OpenSSL allocates the number, so both are freed below; the decimal text
  // has its own allocator and needs OPENSSL_free.
  EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_RSA_E, &e);
  char* nd = BN_bn2dec(n);
  w.BeginObject();
  w.Key("N");
  // Written raw as a bare JSON number, because a 2048-bit modulus fits no integer type.
  w.Raw(nd);
  w.Key("E");
  w.Int(static_cast<std::int64_t>(BN_get_word(e)));
  w.EndObject();
  OPENSSL_free(nd);
  BN_free(n);
  BN_free(e);
}

std::string Signer::Sign(std::string_view input) const {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::size_t len = 0;
  std::string sig;
  const auto* data = reinterpret_cast<const unsigned char*>(input.data());
  // The first EVP_DigestSign call, without a buffer, only asks for the largest signature size; the
  // second signs and sets the real length. A failure leaves the result empty.
  if (EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key_) > 0 &&
      EVP_DigestSign(md, nullptr, &len, data, input.size()) > 0) {
    sig.resize(len);
    if (EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len, data, input.size()) > 0) sig.resize(len);
    else sig.clear();
  }
  EVP_MD_CTX_free(md);
  return Base64Url(sig);
}

std::string Signer::Token(std::string_view session, std::string_view type, std::int64_t ttl,
                          std::string_view user) const {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  json::Writer p;
  p.BeginObject();
  p.Key("jti");
  p.String(session);
  p.Key("typ");
  p.String(type);
  p.Key("sub");
  p.String(user);
  p.Key("preferred_username");
  p.String(user);
  p.Key("accountType");
  p.Int(1);
  p.Key("iat");
  p.Int(now);
  p.Key("nbf");
  p.Int(now);
  p.Key("exp");
  // Counted in seconds from the same instant as "iat" and "nbf": issued at 1000 with a ttl of 900,
  // the token expires at 1900.
  p.Int(now + ttl);
  p.EndObject();
  const std::string input = Base64Url(R"({"alg":"RS256","kid":1,"typ":"JWT"})") + "." + Base64Url(p.Str());
  return input + "." + Sign(input);
}

std::string SnapshotJSON(const Signer& signer, const std::map<std::string, std::int64_t>& sessions) {
  std::map<std::string, SessionGrant> grants;
  for (const auto& [id, org] : sessions) grants[id] = SessionGrant{org, true};
  // The map of grants selects the other overload, and the empty braces leave "OrgDomainsQG" an
  // empty object.
  return SnapshotJSON(signer, grants, {});
}

std::string SnapshotJSON(const Signer& signer, const std::map<std::string, SessionGrant>& sessions,
                         const OrgDomains& orgDomains) {
  json::Writer w;
  w.BeginObject();
  w.Key("PubKeys");
  w.BeginObject();
  // Must match the "kid" in the header that Token writes.
  w.Key("1");
  signer.WritePublicKey(w);
  w.EndObject();
  w.Key("Sessions");
  w.BeginObject();
  for (const auto& [id, grant] : sessions) {
    w.Key(id);
    w.BeginObject();
    w.Key("OrgID");
    w.Int(grant.org);
    w.Key("GatewayEnforcedPerms");
    w.BeginObject();
    w.Key("BasicInvalidationRequest");
    w.Bool(grant.basicInvalidation);
    w.EndObject();
    w.EndObject();
  }
  w.EndObject();
  w.Key("OrgDomainsQG");
  w.BeginObject();
  for (const auto& [org, domains] : orgDomains) {
    // JSON member names are strings, so the numeric organisation id is written as text.
    w.Key(std::to_string(org));
    w.BeginObject();
    for (const auto& [domain, group] : domains) w.Key(domain), w.Int(group);
    w.EndObject();
  }
  w.EndObject();
  w.Key("Version");
  w.String("7.6.0");
  w.Key("Quit");
  w.Bool(false);
  w.EndObject();
  return std::move(w).Take();
}

}  // namespace apigw::devcore
