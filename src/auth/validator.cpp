#include "auth/validator.hpp"

#include <chrono>
#include <cstdint>
#include <cstring>

#include "auth/clock.hpp"
#include "auth/token.hpp"
#include "helpers/utf8.hpp"
#include "json/lookup.hpp"
#include "log/log.hpp"

namespace apigw::auth {
namespace {

constexpr std::string_view kNoHeader = "no valid authorization header found";
constexpr std::string_view kNoSession = "session ID is not valid";

// Width of the rune at value[i] and whether it is white space; ASCII, all a
// token is made of, without decoding.
bool SpaceAt(std::string_view value, std::size_t i, std::size_t& width) {
  const auto c = static_cast<unsigned char>(value[i]);
  width = 1;
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return IsSpaceRune(DecodeRune(value.substr(i), width));
}

// The index of the first byte from i on that may start white space: a
// control byte or space (<= 0x20) or a non-ASCII byte; n if none. Tokens hold
// neither, so this runs eight bytes at a time.
std::size_t NextCandidate(std::string_view v, std::size_t i) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  for (; i + 8 <= v.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, v.data() + i, 8);
    // A high bit for a byte below 0x21 (exact as to whether any is), or a
    // byte with its own high bit set.
    if ((((x - kOnes * 0x21) & ~x) | x) & kHigh) break;
  }
  for (; i < v.size(); ++i) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (c <= 0x20 || c >= 0x80) return i;
  }
  return v.size();
}

// The token of "<scheme> <token>", fields separated by runs of Unicode white
// space; nothing unless there are exactly two fields and the first is the
// scheme word in any letter case.
std::string_view SchemeToken(std::string_view value, std::string_view scheme) {
  std::string_view fields[2];
  int count = 0;
  std::size_t i = 0, width = 1;
  while (true) {
    while (i < value.size() && SpaceAt(value, i, width)) i += width;
    if (i == value.size()) break;
    const std::size_t start = i;
    while ((i = NextCandidate(value, i)) < value.size() && !SpaceAt(value, i, width)) i += width;
    if (count == 2) return {};
    fields[count++] = value.substr(start, i - start);
  }
  if (count != 2 || !json::MemberNameMatches(fields[0], scheme)) return {};
  return fields[1];
}

TokenValidation Refuse(std::string_view message, Outcome why) {
  return TokenValidation{401, std::string(message), nullptr, why};
}

// The category of a refusal from ValidateToken and its typed forms.
Outcome CategoryOf(const Error& e) {
  const std::string_view text = e.Message();
  if (text.starts_with(kMalformed)) return Outcome::malformed;
  if (text.starts_with(kUnverifiable)) return Outcome::unverifiable;
  if (text.starts_with(kSignatureInvalid)) return Outcome::signatureInvalid;
  if (text.starts_with(kInvalidClaims)) return Outcome::invalidClaims;
  return Outcome::wrongType;
}

std::int64_t NowSeconds() { return std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count(); }

const PubKeyMap& KeysOf(const authContext* ctx) {
  static const PubKeyMap kNone;
  return ctx ? ctx->items->pubKeys : kNone;
}

}  // namespace

TokenValidation TokenValidator(const AuthContextHolder& holder, std::string_view kind,
                               std::span<const std::string_view> authorizationHeaderValues) {
  if (authorizationHeaderValues.size() != 1) return Refuse(kNoHeader, Outcome::noHeader);
  const std::string_view token = SchemeToken(authorizationHeaderValues[0], kind);
  if (token.empty()) return Refuse(kNoHeader, Outcome::noHeader);

  // Without a snapshot there are no keys: every token fails key selection.
  // `ctx` stays valid until the next Pinned() below.
  const authContext* ctx = holder.Pinned();
  std::shared_ptr<const JWTClaims> claims;
  Outcome accepted = Outcome::verified;
  if (kind == kSchemeRefresh) {
    auto fresh = std::make_shared<JWTClaims>();
    if (auto r = ValidateRefreshToken(KeysOf(ctx), token, *fresh); !r) {
      log::Debug("failed to validate refresh token, %v", r.error());
      return Refuse(r.error().Message(), CategoryOf(r.error()));
    }
    claims = std::move(fresh);
  } else {
    const Sha256Digest digest = Sha256(token);
    const ValidatedClaims::Entry* cached = ctx ? ctx->validatedClaims.Find(digest) : nullptr;
    // A token without "exp" never expires, so its entry stays good.
    if (cached != nullptr && (!cached->claims->expiresAt || NowSeconds() < cached->claims->expiresAt->seconds)) {
      claims = cached->claims;
      accepted = Outcome::cached;
    } else {
      auto fresh = std::make_shared<JWTClaims>();
      if (auto r = ValidateAccessToken(KeysOf(ctx), token, *fresh); !r) {
        log::Debug("failed to validate access token, %v", r.error());
        return Refuse(r.error().Message(), CategoryOf(r.error()));
      }
      claims = std::move(fresh);
      // Cached before the session check: the signature is good whatever the
      // session list says. Only the context the validation ran under gets it.
      if (ctx) ctx->validatedClaims.Store(digest, claims);
    }
  }

  // Sessions come from the snapshot installed now, not the one the token was
  // checked under: a logout takes effect with the next install.
  const authContext* now = holder.Pinned();
  if (now == nullptr || now->items->FindSession(claims->id) == nullptr) return Refuse(kNoSession, Outcome::noSession);
  return TokenValidation{200, std::string(), std::move(claims), accepted};
}

std::string_view ToString(Outcome o) noexcept {
  switch (o) {
    case Outcome::cached: return "cached";
    case Outcome::verified: return "verified";
    case Outcome::noHeader: return "no_header";
    case Outcome::malformed: return "malformed";
    case Outcome::unverifiable: return "unverifiable";
    case Outcome::signatureInvalid: return "signature_invalid";
    case Outcome::invalidClaims: return "invalid_claims";
    case Outcome::wrongType: return "wrong_type";
    case Outcome::noSession: return "no_session";
  }
  return "unknown";
}

}  // namespace apigw::auth
