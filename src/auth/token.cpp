/*
 * Checks a signed token against a set of public keys and fills in its claims. ValidateToken splits
 * the token, decodes its three segments, selects method and key, verifies the signature and then
 * compares the times; two wrappers also require a token type. The first failure ends the check, so
 * the order of the steps decides which error a token with several faults gets. Claims are filled
 * before the signature is verified, so callers must not use them unless the result is a success.
 */
#include "auth/token.hpp"

#include <chrono>
#include <cmath>

#include "auth/base64.hpp"
#include "auth/clock.hpp"
#include "helpers/format.hpp"
#include "json/parse.hpp"

namespace apigw::auth {
namespace {

constexpr std::string_view kKeyfunc = "error while executing keyfunc";

// Joins the parts with ": " and leaves out an empty detail or an absent cause. KeyfuncError, for
// example, gives the category, "error while executing keyfunc" and then the reason.
Error TokenError(std::string_view category, std::string_view detail, const Error* cause = nullptr) {
  std::string text(category);
  if (!detail.empty()) text.append(": ").append(detail);
  if (cause != nullptr) text.append(": ").append(cause->Message());
  return Error(std::move(text));
}

Error KeyfuncError(std::string_view why) {
  const Error cause{std::string(why)};
  return TokenError(kUnverifiable, kKeyfunc, &cause);
}

// Where rsaPkcs1 is false the hash is not used, because ValidateToken refuses the method before it
// verifies.
struct Method {
  std::string_view alg;
  bool rsaPkcs1;
  DigestKind hash;
};

// Every algorithm the token format knows; only the RSA PKCS #1 v1.5 ones are
// accepted, the others are named in the refusal.
constexpr Method kMethods[] = {
    {"RS256", true, DigestKind::sha256},  {"RS384", true, DigestKind::sha384},  {"RS512", true, DigestKind::sha512},
    {"HS256", false, DigestKind::sha256}, {"HS384", false, DigestKind::sha384}, {"HS512", false, DigestKind::sha512},
    {"PS256", false, DigestKind::sha256}, {"PS384", false, DigestKind::sha384}, {"PS512", false, DigestKind::sha512},
    {"ES256", false, DigestKind::sha256}, {"ES384", false, DigestKind::sha384}, {"ES512", false, DigestKind::sha512},
    {"EdDSA", false, DigestKind::sha512}, {"none", false, DigestKind::sha256},
};

// Compares exactly, letter case included, so "rs256" is not found. Null means an unknown name,
// which is reported as unavailable; a known but refused one such as "HS256" is reported as
// unexpected.
const Method* FindMethod(std::string_view alg) {
  for (const Method& m : kMethods) {
    if (m.alg == alg) return &m;
  }
  return nullptr;
}

// beyondRange is kept apart from invalid because its message differs: such an id is well formed,
// and the caller hears that no key was found.
enum class Kid { missing, invalid, beyondRange, ok };

// Header numbers are read as floating-point values: 1 and 1.0 are both key 1.
Kid ReadKid(const boost::json::object& header, std::int64_t& id) {
  const boost::json::value* v = header.if_contains("kid");
  if (v == nullptr) return Kid::missing;
  double d = 0;
  if (v->is_int64()) {
    d = static_cast<double>(v->get_int64());
  } else if (v->is_uint64()) {
    d = static_cast<double>(v->get_uint64());
  } else if (v->is_double()) {
    d = v->get_double();
  } else {
    return Kid::invalid;
  }
  // Negative and fractional ids are refused here, so -1 and 1.5 are both invalid.
  if (d < 0 || d != std::floor(d)) return Kid::invalid;
  // Must come before the cast, because converting a double outside the int64 range is undefined.
  // The limit is 2 to the power 63; 9223372036854775807 rounds up to it as a double and so also
  // ends here.
  if (d >= 9223372036854775808.0) return Kid::beyondRange;  // no key id is that large
  id = static_cast<std::int64_t>(d);
  return Kid::ok;
}

// Scratch space for decoded segments, reused by the thread's validations.
struct Buffers {
  std::string header, claims, signature;
};
// Each thread has its own strings, which keep their capacity between tokens. Their content lasts
// until the next ValidateToken on the same thread, so no view into them may outlive the call.
Buffers& ThreadBuffers() {
  thread_local Buffers b;
  return b;
}

}  // namespace

Result<> ValidateToken(const PubKeyMap& keys, std::string_view token, JWTClaims& claims) {
  // Exactly two dots are required; in "a.b.c" they are at 1 and 3. When the first is missing the
  // second search is skipped, because npos + 1 wraps to 0 and would search from the start again.
  const std::size_t d1 = token.find('.');
  const std::size_t d2 = d1 == std::string_view::npos ? d1 : token.find('.', d1 + 1);
  if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos) {
    return Fail(TokenError(kMalformed, "token contains an invalid number of segments"));
  }
  const std::string_view header_seg = token.substr(0, d1);
  const std::string_view claims_seg = token.substr(d1 + 1, d2 - d1 - 1);
  const std::string_view signature_seg = token.substr(d2 + 1);
  Buffers& buf = ThreadBuffers();

  if (auto r = DecodeSegment(header_seg, buf.header); !r) {
    return Fail(TokenError(kMalformed, "could not base64 decode header", &r.error()));
  }
  auto header_value = json::Parse(buf.header);
  if (!header_value) return Fail(TokenError(kMalformed, "could not JSON decode header", &header_value.error()));
  // With a null header the lookup of "alg" finds nothing, so the token is refused for an
  // unspecified method and not as malformed.
  static const boost::json::object kNoHeader;
  const boost::json::object* header = &kNoHeader;  // null decodes to no members
  if (header_value->is_object()) {
    header = &header_value->get_object();
  } else if (!header_value->is_null()) {
    const Error cause = json::TypeError(*header_value, "map[string]interface {}");
    return Fail(TokenError(kMalformed, "could not JSON decode header", &cause));
  }

  if (auto r = DecodeSegment(claims_seg, buf.claims); !r) {
    return Fail(TokenError(kMalformed, "could not base64 decode claim", &r.error()));
  }
  if (auto r = json::Unmarshal(buf.claims, claims); !r) {
    return Fail(TokenError(kMalformed, "could not JSON decode claim", &r.error()));
  }

  const boost::json::value* alg = header->if_contains("alg");
  if (alg == nullptr || !alg->is_string()) {
    return Fail(TokenError(kUnverifiable, "signing method (alg) is unspecified"));
  }
  const std::string_view alg_text(alg->get_string().data(), alg->get_string().size());
  const Method* method = FindMethod(alg_text);
  if (method == nullptr) return Fail(TokenError(kUnverifiable, "signing method (alg) is unavailable"));

  // Decoded before the method is judged, so a signature that is not base64 is reported as
  // malformed even under an algorithm that would be refused.
  if (auto r = DecodeSegment(signature_seg, buf.signature); !r) {
    return Fail(TokenError(kMalformed, "could not base64 decode signature", &r.error()));
  }

  // Key selection.
  if (!method->rsaPkcs1) return Fail(KeyfuncError(Sprintf("Unexpected signing method: %v", alg_text)));
  std::int64_t id = 0;
  switch (ReadKid(*header, id)) {
    case Kid::missing: return Fail(KeyfuncError("missing kid in token header"));
    case Kid::invalid: return Fail(KeyfuncError("invalid kid in token header"));
    case Kid::beyondRange: return Fail(KeyfuncError("no key found"));
    case Kid::ok: break;
  }
  const auto key = keys.find(id);
  // A member the core sent without a key verifies nothing.
  if (key == keys.end() || key->second == nullptr) return Fail(KeyfuncError("no key found"));

  // The signature covers the first two segments and the dot between them as received, still in
  // base64; encoding the decoded forms again could give other bytes.
  if (auto r = key->second->VerifyPKCS1v15(method->hash, token.substr(0, d2), buf.signature); !r) {
    return Fail(TokenError(kSignatureInvalid, "", &r.error()));
  }

  // Times, to the second and without leeway: now must be before "exp" and
  // not before "nbf".
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
  // A claim that is absent sets no limit. With now at 100, an "exp" of 100 has expired, while an
  // "nbf" of 100 is already valid.
  const bool expired = claims.expiresAt && !(now < claims.expiresAt->seconds);
  const bool early = claims.notBefore && now < claims.notBefore->seconds;
  if (expired || early) {
    const Error cause{expired && early ? "token is expired, token is not valid yet"
                      : expired        ? "token is expired"
                                       : "token is not valid yet"};
    return Fail(TokenError(kInvalidClaims, "", &cause));
  }
  return {};
}

// The type is looked at last, so an expired refresh token given here reports its expiry and not
// its type.
Result<> ValidateAccessToken(const PubKeyMap& keys, std::string_view token, JWTClaims& claims) {
  if (auto r = ValidateToken(keys, token, claims); !r) return r;
  if (claims.type != kTypeBearer) return Fail(Sprintf("wrong type of token: %s", claims.type));
  return {};
}

// Both wrappers run the same signature and time checks, so the type claim alone keeps an access
// token from passing as a refresh token.
Result<> ValidateRefreshToken(const PubKeyMap& keys, std::string_view token, JWTClaims& claims) {
  if (auto r = ValidateToken(keys, token, claims); !r) return r;
  if (claims.type != kTypeRefresh) return Fail(Sprintf("wrong type of token: %s", claims.type));
  return {};
}

}  // namespace apigw::auth
