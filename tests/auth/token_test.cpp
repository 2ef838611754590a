// Token validation against real 2048- and 4096-bit keys: algorithms, key
// selection, signatures, times, token type, and malformed input of every kind.
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>

#include "auth/base64.hpp"
#include "auth/clock.hpp"
#include "auth/token.hpp"
#include "json/codec.hpp"
#include "test_keys.hpp"

namespace apigw::auth::testing {
namespace {

using ::testing::StartsWith;

// Half a second into a fixed second, so "strictly before" is tested below
// whole seconds too.
constexpr std::int64_t kNow = 1'700'000'000;
std::chrono::system_clock::time_point FixedNow() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(kNow) + std::chrono::milliseconds(500));
}

class TokenTest : public ::testing::Test {
 protected:
  // Key id 1 is the 2048-bit key and id 2 the 4096-bit one, so the kid in a header decides which
  // size verifies. The clock is set outside the fixture object, which is why TearDown has to take
  // it out again.
  void SetUp() override {
    auth::testing::SetClock(&FixedNow);
    keys_ = {{1, Key2048().Public()}, {2, Key4096().Public()}};
  }
  void TearDown() override { auth::testing::SetClock(nullptr); }

  // "" when the access token validates, else the error text.
  std::string Access(const std::string& token, JWTClaims* out = nullptr) {
    // Claims start empty for each call and are copied to out even when validation fails, so a test
    // should look at them only after checking for "".
    JWTClaims claims;
    auto r = ValidateAccessToken(keys_, token, claims);
    if (out) *out = claims;
    return r ? "" : r.error().Message();
  }

  static JWTClaims Claims() { return AccessClaims("s1", kNow); }
  static std::string Payload(const JWTClaims& c) { return json::Marshal(c); }

  PubKeyMap keys_;
};

// The kid has to follow the signing key: "1" for the 2048-bit key and "2" for the 4096-bit one. A
// swapped pair would fail as a bad signature.
TEST_F(TokenTest, RSAlgorithmsWithBothKeySizesAreAccepted) {
  for (const char* alg : {"RS256", "RS384", "RS512"}) {
    EXPECT_EQ(Access(Sign(Key2048(), alg, Claims(), "1")), "") << alg << " 2048";
    EXPECT_EQ(Access(Sign(Key4096(), alg, Claims(), "2")), "") << alg << " 4096";
  }
}

TEST_F(TokenTest, ClaimsAreDecoded) {
  // Written as raw JSON rather than marshalled claims, to cover forms that the struct cannot
  // express: a fractional exp, aud as a single string, which becomes a list of one, and an object
  // under tolmereController, whose inner value ends up in extra without the outer name. nbf is one
  // second before kNow, so the token is already valid.
  const std::string payload =
      R"({"iss":"kernos","sub":"alice","aud":"apigw","exp":1700003600.9,"nbf":1699999999,"iat":1700000000,)"
      R"("jti":"s1","typ":"Bearer","email":"a@example.com","preferred_username":"alice","accountType":3,)"
      R"("tolmereController":{"tenant":{"id":5}}})";
  JWTClaims c;
  ASSERT_EQ(Access(Sign(Key2048(), "RS256", Header("RS256"), payload), &c), "");
  EXPECT_EQ(c.issuer, "kernos");
  EXPECT_EQ(c.subject, "alice");
  EXPECT_EQ(c.audience, std::vector<std::string>{"apigw"});
  EXPECT_EQ(c.expiresAt, NumericDate{1700003600});  // fractions cut off
  EXPECT_EQ(c.notBefore, NumericDate{1699999999});
  EXPECT_EQ(c.id, "s1");
  EXPECT_EQ(c.email, "a@example.com");
  EXPECT_EQ(c.username, "alice");
  EXPECT_EQ(c.accountType, AccountTypeIDPUser);
  EXPECT_EQ(json::Marshal(c.extra), R"({"tenant":{"id":5}})");
}

TEST_F(TokenTest, KeySelection) {
  // Each case is signed with the 2048-bit key and SHA-256 over its own header, so only the header
  // decides the result. A kid is compared by its numeric value: 1.0 finds key 1, and 2e0 finds key
  // 2, whose 4096-bit modulus then rejects the signature. That error, rather than "no key found",
  // shows that the lookup succeeded.
  const std::string payload = Payload(Claims());
  const std::string keyfunc = "token is unverifiable: error while executing keyfunc: ";
  // The errors fall into groups. A negative, fractional or non-numeric kid is invalid, while whole
  // numbers such as 1e300 or 18446744073709551615 are well formed and merely match no key. HS256,
  // PS256, ES256 and none are known methods that the key function turns down, whereas RS1024 and
  // the lower-case rs256 are not known at all. An alg that is absent or not a string counts as
  // unspecified, and a null header behaves like an empty object.
  struct Case {
    std::string header;
    std::string want;  // "" = accepted
  } cases[] = {
      {Header("RS256", "1"), ""},
      {Header("RS256", "1.0"), ""},
      {Header("RS256", "2e0"), "token signature is invalid: crypto/rsa: verification error"},  // key 2 exists
      {Header("RS256", "\"1\""), keyfunc + "invalid kid in token header"},
      {Header("RS256", "-1"), keyfunc + "invalid kid in token header"},
      {Header("RS256", "1.5"), keyfunc + "invalid kid in token header"},
      {Header("RS256", "null"), keyfunc + "invalid kid in token header"},
      {Header("RS256", "[1]"), keyfunc + "invalid kid in token header"},
      {R"({"alg":"RS256","typ":"JWT"})", keyfunc + "missing kid in token header"},
      {Header("RS256", "3"), keyfunc + "no key found"},
      {Header("RS256", "1e300"), keyfunc + "no key found"},
      {Header("RS256", "18446744073709551615"), keyfunc + "no key found"},
      {Header("HS256"), keyfunc + "Unexpected signing method: HS256"},
      {Header("PS256"), keyfunc + "Unexpected signing method: PS256"},
      {Header("ES256"), keyfunc + "Unexpected signing method: ES256"},
      {Header("none"), keyfunc + "Unexpected signing method: none"},
      {Header("RS1024"), "token is unverifiable: signing method (alg) is unavailable"},
      {Header("rs256"), "token is unverifiable: signing method (alg) is unavailable"},
      {R"({"kid":1})", "token is unverifiable: signing method (alg) is unspecified"},
      {R"({"alg":256,"kid":1})", "token is unverifiable: signing method (alg) is unspecified"},
      {"null", "token is unverifiable: signing method (alg) is unspecified"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Access(Sign(Key2048(), "RS256", c.header, payload)), c.want) << c.header;
  }
}

TEST_F(TokenTest, NoKeysRefusesEveryToken) {
  // An empty map and an entry holding a null key must give the same answer, so a null pointer is
  // treated as a key that isn't there.
  keys_.clear();
  EXPECT_EQ(Access(Sign(Key2048(), "RS256", Claims())),
            "token is unverifiable: error while executing keyfunc: no key found");
  keys_[1] = nullptr;  // a member the core sent without a key
  EXPECT_EQ(Access(Sign(Key2048(), "RS256", Claims())),
            "token is unverifiable: error while executing keyfunc: no key found");
}

TEST_F(TokenTest, SignatureMustMatchTheSelectedKeyAndTheTextAsReceived) {
  // Three separate mismatches follow: another key of the same size, a 512-byte signature where the
  // selected key takes 256, and a SHA-384 signature under a header that names RS512.
  const std::string invalid = "token signature is invalid: crypto/rsa: verification error";
  EXPECT_EQ(Access(Sign(OtherKey2048(), "RS256", Claims(), "1")), invalid);
  EXPECT_EQ(Access(Sign(Key4096(), "RS256", Claims(), "1")), invalid);  // signature of the wrong length
  EXPECT_EQ(Access(Sign(Key2048(), "RS384", Header("RS512"), Payload(Claims()))), invalid);

  // The payload re-encoded differently (same JSON, other text) no longer matches.
  const std::string token = Sign(Key2048(), "RS256", Claims());
  // Only the middle segment is replaced. The first substr keeps the header with its dot, and the
  // one from rfind keeps the last dot with the original signature. The added space leaves the JSON
  // value unchanged but alters the signed text.
  const auto dot = token.find('.');
  const std::string other_payload = EncodeSegment(Payload(Claims()) + " ");
  EXPECT_EQ(Access(token.substr(0, dot + 1) + other_payload + token.substr(token.rfind('.'))), invalid);

  // Leading zero bytes left out of the signature are not tolerated.
  const std::string forged = Forge(Header("RS256"), Payload(Claims()), std::string(255, '\x01'));
  // A 2048-bit modulus takes a signature of 256 bytes, so these 255 are one short.
  EXPECT_EQ(Access(forged), invalid);
}

// The clock stands at kNow + 0.5 s. An exp of kNow + 1 still has half a second left, while kNow is
// already half a second past. Likewise an nbf of kNow has been reached and kNow + 1 has not. When
// both fail, one message lists both reasons, expiry first.
TEST_F(TokenTest, TimesAreCheckedWithoutLeeway) {
  struct Case {
    std::optional<std::int64_t> exp, nbf;
    std::string want;
  } cases[] = {
      {kNow + 1, std::nullopt, ""},
      {kNow, std::nullopt, "token has invalid claims: token is expired"},  // expires at the current second
      {kNow - 100, std::nullopt, "token has invalid claims: token is expired"},
      {std::nullopt, std::nullopt, ""},  // no expiry at all
      {kNow + 100, kNow, ""},
      {kNow + 100, kNow + 1, "token has invalid claims: token is not valid yet"},
      {kNow - 1, kNow + 1, "token has invalid claims: token is expired, token is not valid yet"},
  };
  for (const auto& c : cases) {
    // Claims() comes with an expiry an hour ahead, so exp is overwritten even when the case has
    // none; otherwise the case without expiry would not be tested.
    JWTClaims claims = Claims();
    claims.expiresAt = c.exp ? std::optional(NumericDate{*c.exp}) : std::nullopt;
    claims.notBefore = c.nbf ? std::optional(NumericDate{*c.nbf}) : std::nullopt;
    EXPECT_EQ(Access(Sign(Key2048(), "RS256", claims)), c.want) << Payload(claims);
  }
}

// Both directions are covered: a refresh token is refused as an access token and the reverse. The
// comparison is case-sensitive, unlike that of the scheme word in the Authorization header, so
// "bearer" is a wrong type. The error repeats the type found in the token.
TEST_F(TokenTest, TokenTypeMustMatchExactly) {
  JWTClaims refresh = Claims();
  refresh.type = "Refresh";
  JWTClaims lower = Claims();
  lower.type = "bearer";
  JWTClaims c;
  EXPECT_EQ(Access(Sign(Key2048(), "RS256", refresh)), "wrong type of token: Refresh");
  EXPECT_EQ(Access(Sign(Key2048(), "RS256", lower)), "wrong type of token: bearer");
  EXPECT_TRUE(ValidateRefreshToken(keys_, Sign(Key2048(), "RS256", refresh), c).has_value());
  auto r = ValidateRefreshToken(keys_, Sign(Key2048(), "RS256", Claims()), c);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "wrong type of token: Bearer");
  // A failure of the shared checks comes first.
  refresh.expiresAt = NumericDate{kNow};
  r = ValidateRefreshToken(keys_, Sign(Key2048(), "RS256", refresh), c);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "token has invalid claims: token is expired");
}

TEST_F(TokenTest, MalformedTokens) {
  // h, p and s are the three segments of one valid token. Most cases spoil a single segment and
  // keep the others, so the error can be traced to that segment.
  const std::string h = EncodeSegment(Header("RS256"));
  const std::string p = EncodeSegment(Payload(Claims()));
  // The offset skips the header, the payload and the two dots. It fits because Sign builds the
  // same default header and the same claims, which encode to the same lengths as h and p.
  const std::string s = Sign(Key2048(), "RS256", Claims()).substr(h.size() + p.size() + 2);
  const std::string segments = "token is malformed: token contains an invalid number of segments";
  const std::string deep(5000, '[');
  // Byte positions count from the start of the segment. In "e30=" the padding at offset 3 is
  // refused, and in "e+0" the plus sign at offset 1 is outside the accepted alphabet. "abcde"
  // decodes its first four characters, and the lone fifth cannot form a byte, hence position 4. An
  // empty signature is valid base64 for zero bytes, so it gets as far as verification and fails
  // there, as does the megabyte of "A".
  struct Case {
    std::string token;
    std::string want;  // a prefix of the error text
  } cases[] = {
      {"", segments},
      {h + "." + p, segments},
      {h + "." + p + "." + s + ".", segments},
      {"..", "token is malformed: could not JSON decode header: unexpected end of JSON input"},
      {"e30=." + p + "." + s,
       "token is malformed: could not base64 decode header: illegal base64 data at input byte 3"},
      {"e30." + p + "." + s, "token is unverifiable: signing method (alg) is unspecified"},  // {}
      {"a." + p + "." + s, "token is malformed: could not base64 decode header: illegal base64 data at input byte 0"},
      {"e+0." + p + "." + s, "token is malformed: could not base64 decode header: illegal base64 data at input byte 1"},
      {EncodeSegment("not json") + "." + p + "." + s,
       "token is malformed: could not JSON decode header: invalid character"},
      {EncodeSegment("[1]") + "." + p + "." + s,
       "token is malformed: could not JSON decode header: json: cannot unmarshal array into value of type "
       "map[string]interface {}"},
      {EncodeSegment(deep) + "." + p + "." + s, "token is malformed: could not JSON decode header: exceeded max depth"},
      {EncodeSegment(R"({"alg":"RS256","kid":1e999})") + "." + p + "." + s,
       "token is malformed: could not JSON decode header: json: cannot unmarshal number 1e999"},
      {h + ".%%%." + s, "token is malformed: could not base64 decode claim: illegal base64 data at input byte 0"},
      {h + "." + EncodeSegment("[]") + "." + s,
       "token is malformed: could not JSON decode claim: json: cannot unmarshal array into value of type "
       "auth.JWTClaims"},
      {h + "." + EncodeSegment(R"({"exp":"tomorrow"})") + "." + s,
       "token is malformed: could not JSON decode claim: json: cannot unmarshal string into field exp of type "
       "jwt.NumericDate"},
      {h + "." + EncodeSegment(R"({"typ":5})") + "." + s,
       "token is malformed: could not JSON decode claim: json: cannot unmarshal number 5 into field typ"},
      {h + "." + EncodeSegment(R"({"aud":[1]})") + "." + s,
       "token is malformed: could not JSON decode claim: invalid type for claim"},
      {h + "." + EncodeSegment(R"({"accountType":1.5})") + "." + s,
       "token is malformed: could not JSON decode claim: json: cannot unmarshal number 1.5 into field accountType"},
      {h + "." + EncodeSegment(R"({"jti":"s1")") + "." + s,
       "token is malformed: could not JSON decode claim: unexpected end of JSON input"},
      {h + "." + p + ".!",
       "token is malformed: could not base64 decode signature: illegal base64 data at input byte 0"},
      {h + "." + p + ".abcde",
       "token is malformed: could not base64 decode signature: illegal base64 data at input byte 4"},
      {h + "." + p + "." + s + "=", "token is malformed: could not base64 decode signature: illegal base64 data at"},
      {h + "." + p + ".", "token signature is invalid: crypto/rsa: verification error"},
      {h + "." + p + "." + std::string(1 << 20, 'A'), "token signature is invalid: crypto/rsa: verification error"},
  };
  // Prefixes are compared because some expected texts stop before the detail that follows. The
  // failure output is cut to 120 characters since one of the tokens is over a megabyte long.
  for (const auto& c : cases) {
    EXPECT_THAT(Access(c.token), StartsWith(c.want)) << c.token.substr(0, 120);
  }
}

}  // namespace
}  // namespace apigw::auth::testing
