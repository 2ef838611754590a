// TokenValidator: the Authorization header rule, the validated-token cache and
// the session check, which always reads the snapshot installed at the time.
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "auth/clock.hpp"
#include "auth/validator.hpp"
#include "json/codec.hpp"
#include "logged.hpp"
#include "test_keys.hpp"

namespace apigw::auth::testing {
namespace {

constexpr std::int64_t kStart = 1'700'000'000;
// Atomic because validations on the worker threads of the parallel test may read the clock. Tests
// move time by storing a new second here.
std::atomic<std::int64_t> clock_seconds{kStart};
std::chrono::system_clock::time_point TestNow() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(clock_seconds.load()));
}

class ValidatorTest : public ::testing::Test {
 protected:
  // The log history is kept for the whole suite, so messages of earlier tests may still be in it.
  // Tests therefore compare counts before and after, or ask for at least one.
  static void SetUpTestSuite() { KeepLogHistory(); }
  // The clock is reset first, since an earlier test may have moved it. Each test gets its own
  // fixture object and holder, so its first install starts with an empty cache.
  void SetUp() override {
    clock_seconds = kStart;
    auth::testing::SetClock(&TestNow);
    Install({"s1", "s2"});
  }
  void TearDown() override { auth::testing::SetClock(nullptr); }

  // A snapshot with key 1 and these sessions; the version makes each one new.
  void Install(const std::vector<std::string>& sessions) {
    // Key 1 is the only key installed, so a token naming another kid finds none.
    auto a = std::make_shared<Auth>();
    a->pubKeys[1] = Key2048().Public();
    for (auto& s : sessions) a->sessions[s] = AuthConfig{};
    a->version = std::to_string(++installs_);
    newAuthContext(holder_, std::move(a));
  }

  TokenValidation Bearer(const std::string& header) { return Validate(kSchemeBearer, {header}); }
  TokenValidation Validate(std::string_view kind, const std::vector<std::string>& headers) {
    // The views point into the strings of headers, which the caller keeps alive until the call
    // returns.
    const std::vector<std::string_view> views(headers.begin(), headers.end());
    return TokenValidator(holder_, kind, views);
  }
  // Looks at the snapshot installed now, so after Install it counts the new cache and not the one
  // filled before.
  std::size_t Cached() const { return holder_.Current()->validatedClaims.Size(); }

  // A negative lifetime gives a token that has already expired. PKCS #1 v1.5 signatures have no
  // random part, so equal arguments give the same token text and a second call can hit the cache
  // entry of the first.
  static std::string Token(std::string_view session = "s1", std::string_view type = "Bearer",
                           std::int64_t lifetime = 3600) {
    JWTClaims c = AccessClaims(session, kStart);
    c.type = type;
    c.expiresAt = NumericDate{kStart + lifetime};
    return Sign(Key2048(), "RS256", c);
  }

  AuthContextHolder holder_;
  // Changed only by the thread that runs the test, also in the parallel test, so it needs no lock.
  int installs_ = 0;
};

TEST_F(ValidatorTest, AuthorizationHeaderRule) {
  const std::string t = Token();
  // All refused forms share this one text, whether the header is absent, repeated, of another
  // scheme or made of the wrong number of words.
  const std::string none = "no valid authorization header found";
  struct Case {
    std::string kind;
    std::vector<std::string> headers;
    bool ok;
  } cases[] = {
      {"bearer", {"Bearer " + t}, true},
      {"bearer", {"bearer " + t}, true},
      {"bearer", {"BEARER " + t}, true},
      {"bearer", {"bEaReR\t" + t}, true},
      {"bearer", {"  Bearer \t  " + t + " \r\n"}, true},
      {"bearer", {"Bearer\u00a0" + t}, true},   // Unicode white space separates too
      {"bearer", {"Bearer\u200b" + t}, false},  // a zero width space does not
      {"bearer", {}, false},
      {"bearer", {"Bearer " + t, "Bearer " + t}, false},
      {"bearer", {"Bearer"}, false},
      {"bearer", {""}, false},
      {"bearer", {"Bearer " + t + " extra"}, false},
      {"bearer", {"Basic " + t}, false},
      {"bearer", {"Refresh " + t}, false},
      {"bearer", {"Bearer:" + t}, false},
  };
  for (const auto& c : cases) {
    const TokenValidation v = Validate(c.kind, c.headers);
    // Only the first 12 characters are shown: enough to see the scheme and separator without
    // printing the whole token.
    const std::string shown = c.headers.empty() ? "(none)" : c.headers[0].substr(0, 12);
    if (c.ok) {
      EXPECT_EQ(v.status, 200) << shown << ": " << v.error;
      // Has to be an ASSERT, because the next line dereferences claims.
      ASSERT_NE(v.claims, nullptr);
      EXPECT_EQ(v.claims->id, "s1");
      EXPECT_EQ(v.error, "");
    } else {
      EXPECT_EQ(v.status, 401) << shown;
      EXPECT_EQ(v.error, none) << shown;
    }
  }
}

TEST_F(ValidatorTest, RefreshTokensAreValidatedInFullAndNeverCached) {
  const std::string refresh = Token("s1", "Refresh");
  // The second round would find a cache entry if the first had left one; the size check below
  // shows that neither did.
  for (int i = 0; i < 2; ++i) {
    const TokenValidation v = Validate(kSchemeRefresh, {"Refresh " + refresh});
    EXPECT_EQ(v.status, 200) << v.error;
  }
  // The long s, U+017F, folds to a plain "s", so the scheme still matches. A comparison that folds
  // ASCII alone would refuse it.
  EXPECT_EQ(Validate(kSchemeRefresh, {"refreſh " + refresh}).status, 200);  // Unicode folding of "s"
  EXPECT_EQ(Cached(), 0u);

  const TokenValidation access = Validate(kSchemeRefresh, {"Refresh " + Token()});
  EXPECT_EQ(access.status, 401);
  EXPECT_EQ(access.error, "wrong type of token: Bearer");
  // At least one rather than exactly one, because another test in this suite provokes the same
  // message.
  const int logged = LogCount("failed to validate refresh token, wrong type of token: Bearer");
  EXPECT_GE(logged, 1);

  const TokenValidation as_bearer = Bearer("Bearer " + refresh);
  EXPECT_EQ(as_bearer.error, "wrong type of token: Refresh");
  EXPECT_EQ(Cached(), 0u);  // failures are not cached
}

TEST_F(ValidatorTest, AValidatedAccessTokenIsServedFromTheCache) {
  const std::string t = Token();
  const TokenValidation first = Bearer("Bearer " + t);
  ASSERT_EQ(first.status, 200) << first.error;
  EXPECT_EQ(Cached(), 1u);
  const TokenValidation second = Bearer("bearer  " + t);  // another header text, the same token
  ASSERT_EQ(second.status, 200);
  // Compares pointers, so a second decoding with equal contents would fail here.
  EXPECT_EQ(second.claims, first.claims);  // the very claims the cache holds
  EXPECT_EQ(Cached(), 1u);
}

TEST_F(ValidatorTest, ACachedTokenPastItsExpiryIsValidatedAfreshAndRefused) {
  // With a lifetime of 10 seconds, the cached token still passes at kStart + 9. At kStart + 10 the
  // clock equals exp, which already counts as expired, so a cache hit alone is not enough to be
  // accepted.
  const std::string t = Token("s1", "Bearer", 10);
  ASSERT_EQ(Bearer("Bearer " + t).status, 200);
  clock_seconds = kStart + 9;
  EXPECT_EQ(Bearer("Bearer " + t).status, 200);
  clock_seconds = kStart + 10;
  const TokenValidation v = Bearer("Bearer " + t);
  EXPECT_EQ(v.status, 401);
  EXPECT_EQ(v.error, "token has invalid claims: token is expired");
  EXPECT_EQ(Cached(), 1u);  // the stale entry stays until the next install
}

TEST_F(ValidatorTest, ATokenWithoutExpiryIsReusedFromTheCache) {
  JWTClaims c = AccessClaims("s1", kStart);
  // AccessClaims sets an expiry, so it is removed before signing. A cache lookup must take a
  // missing expiry as no limit and not as one that has passed.
  c.expiresAt.reset();
  const std::string t = Sign(Key2048(), "RS256", c);
  const TokenValidation first = Bearer("Bearer " + t);
  ASSERT_EQ(first.status, 200) << first.error;
  EXPECT_EQ(Bearer("Bearer " + t).claims, first.claims);
}

TEST_F(ValidatorTest, EveryValidationEndsInOneOutcome) {
  // The order of the cases matters: the first validates t and fills the cache, and the second
  // sends the same token to get the cached outcome. The refresh token is valid too, but its
  // outcome is verified because that scheme does not use the cache.
  const std::string t = Token();
  std::string forged = Token("s2");
  // Changes the tenth character of the signature, switching between "A" and "B" so that it always
  // differs and remains valid base64. The last character would be a poor choice, as some of its
  // bits are padding and a change there might not alter the decoded bytes.
  char& sig = forged[forged.rfind('.') + 10];
  sig = sig == 'A' ? 'B' : 'A';
  // The claims match those of t; only the kid "7" used when signing makes the key lookup fail.
  JWTClaims other_key = AccessClaims("s1", kStart);
  struct Case {
    std::string_view kind;
    std::string header;
    Outcome outcome;
  } cases[] = {
      {kSchemeBearer, "Bearer " + t, Outcome::verified},
      {kSchemeBearer, "Bearer " + t, Outcome::cached},
      {kSchemeBearer, "Basic " + t, Outcome::noHeader},
      {kSchemeBearer, "Bearer a.b", Outcome::malformed},
      {kSchemeBearer, "Bearer " + Sign(Key2048(), "RS256", other_key, /*kid=*/"7"), Outcome::unverifiable},
      {kSchemeBearer, "Bearer " + forged, Outcome::signatureInvalid},
      {kSchemeBearer, "Bearer " + Token("s1", "Bearer", -5), Outcome::invalidClaims},
      {kSchemeBearer, "Bearer " + Token("s1", "Refresh"), Outcome::wrongType},
      {kSchemeRefresh, "Refresh " + t, Outcome::wrongType},
      {kSchemeRefresh, "Refresh " + Token("s1", "Refresh"), Outcome::verified},
      {kSchemeBearer, "Bearer " + Token("gone"), Outcome::noSession},
  };
  for (const auto& c : cases) {
    const TokenValidation v = Validate(c.kind, {c.header});
    // Outcomes are compared by name so that a failure prints readable text.
    EXPECT_EQ(ToString(v.outcome), ToString(c.outcome)) << c.header.substr(0, 16) << ": " << v.error;
    EXPECT_EQ(v.Ok(), c.outcome == Outcome::verified || c.outcome == Outcome::cached);
  }
}

TEST_F(ValidatorTest, TheSessionIsCheckedOnEveryRequestAgainstTheCurrentSnapshot) {
  const std::string t = Token("s2");
  ASSERT_EQ(Bearer("Bearer " + t).status, 200);
  // The new snapshot keeps the key but drops s2, so the signature still verifies and only the
  // session check can refuse the token.
  Install({"s1"});  // s2 logged out
  const TokenValidation v = Bearer("Bearer " + t);
  EXPECT_EQ(v.status, 401);
  EXPECT_EQ(v.error, "session ID is not valid");
}

TEST_F(ValidatorTest, AnUnknownSessionIsCachedAndAcceptedOnceItAppears) {
  const std::string t = Token("s3");
  // The first round verifies the token and caches it, though its session is unknown. The second
  // finds it cached and must still refuse it, so a cache hit does not skip the session check.
  for (int i = 0; i < 2; ++i) {
    const TokenValidation v = Bearer("Bearer " + t);
    EXPECT_EQ(v.status, 401);
    EXPECT_EQ(v.error, "session ID is not valid");
  }
  EXPECT_EQ(Cached(), 1u);  // the signature was good
  // Installing s3 also starts an empty cache, so the same token is verified again before it is
  // accepted and then cached under the new snapshot.
  Install({"s1", "s3"});
  EXPECT_EQ(Cached(), 0u);
  EXPECT_EQ(Bearer("Bearer " + t).status, 200);
  EXPECT_EQ(Cached(), 1u);
}

TEST_F(ValidatorTest, FailuresAreLoggedAtDebugLevelOnly) {
  const std::string t = Token("s1", "Bearer", -5);
  const std::string text = "failed to validate access token, token has invalid claims: token is expired";
  // Counted beforehand because the history may already hold this text from an earlier test.
  const int before = LogCount(text);
  EXPECT_EQ(Bearer("Bearer " + t).status, 401);
  EXPECT_EQ(LogCount(text), before + 1);
  const log::Saved saved = log::GetHistory();
  for (const auto* level : {&saved.errors, &saved.warnings, &saved.infos}) {
    // A level without saved messages may be unset and must be skipped before it is dereferenced.
    if (!*level) continue;
    for (const auto& m : **level) EXPECT_EQ(m.text.find("failed to validate"), std::string::npos) << m.text;
  }
}

// Runs without the fixture, so no test clock is set and the claims use the real time. A holder
// without a snapshot must answer like an empty key map.
TEST(ValidatorWithoutSnapshot, EveryTokenFailsKeySelection) {
  AuthContextHolder empty;
  const std::string t = Sign(Key2048(), "RS256", AccessClaims("s1", NowSeconds()));
  // Needs a name of its own: values holds only a view, which would dangle if it pointed at a
  // temporary string.
  const std::string header = "Bearer " + t;
  const std::string_view values[] = {header};
  const TokenValidation v = TokenValidator(empty, kSchemeBearer, values);
  EXPECT_EQ(v.status, 401);
  EXPECT_EQ(v.error, "token is unverifiable: error while executing keyfunc: no key found");
}

// Validations race installs: each validation fills only the cache of the
// context it started with, so a context installed afterwards starts empty and
// only ever holds entries made under it.
TEST_F(ValidatorTest, ValidationsRunInParallelWithInstalls) {
  // The third token shares session s1 but has another expiry, so its text differs and it takes a
  // cache entry of its own. That makes three possible entries, the upper limit checked after each
  // install.
  const std::vector<std::string> tokens = {Token("s1"), Token("s2"), Token("s1", "Bearer", 7200)};
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; !stop.load(); ++i) {
        // Adding w starts each worker on a different token, so different tokens are validated at
        // the same time.
        const TokenValidation v = Bearer("Bearer " + tokens[(i + w) % tokens.size()]);
        // Tokens of s2 are refused while a snapshot without s2 is installed, so that error is
        // expected. Any other failure is counted here and checked on the main thread after the
        // join.
        if (v.status != 200 && v.error != "session ID is not valid") ++unexpected;
      }
    });
  }
  for (int i = 0; i < 40; ++i) {
    // Odd rounds drop s2 and even rounds bring it back, so the same token keeps changing between
    // accepted and refused.
    Install(i % 2 ? std::vector<std::string>{"s1"} : std::vector<std::string>{"s1", "s2"});
    EXPECT_LE(Cached(), tokens.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Must come before the joins, as the workers loop until they see it. They use the fixture's
  // holder and the local tokens, so they have to finish before the test returns.
  stop = true;
  for (auto& t : workers) t.join();
  EXPECT_EQ(unexpected.load(), 0);
  // Fresh installs start empty even though validations were running.
  Install({"s1"});
  EXPECT_EQ(Cached(), 0u);
}

}  // namespace
}  // namespace apigw::auth::testing
