// Installing snapshots: the digest comparison that keeps or replaces the held
// snapshot, the cache that goes with it, and the log lines.
#include <gmock/gmock.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "auth/context.hpp"
#include "logged.hpp"
#include "test_keys.hpp"

namespace apigw::auth::testing {
namespace {

class ContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { KeepLogHistory(); }

  static std::shared_ptr<Auth> Snapshot(const std::string& text) {
    auto a = std::make_shared<Auth>();
    auto r = DecodeAuth(text, *a);
    EXPECT_TRUE(r.has_value()) << r.error().Message();
    return a;
  }
  static std::shared_ptr<Auth> Snapshot(std::string_view version, std::string_view domains) {
    return Snapshot(R"({"PubKeys":{"1":{"N":)" + Key2048().n +
                    R"(,"E":65537}},"Sessions":{"s1":{"OrgID":4}},)"
                    R"("OrgDomainsQG":{"4":)" +
                    std::string(domains) + R"(},"Version":")" + std::string(version) + R"("})");
  }
  // Puts one entry into the installed context's cache.
  void FillCache() {
    Sha256Digest d{};
    d[0] = static_cast<std::uint8_t>(++fills_);
    holder_.Current()->validatedClaims.Store(d, std::make_shared<JWTClaims>());
  }

  AuthContextHolder holder_;
  int fills_ = 0;
};

TEST_F(ContextTest, FirstInstallPublishesTheSnapshot) {
  EXPECT_FALSE(holder_.HasSnapshot());
  EXPECT_EQ(holder_.Current(), nullptr);
  EXPECT_EQ(holder_.Counts().sessions, 0u);
  const int updates = LogCount("Updating authentication context..");
  newAuthContext(holder_, Snapshot("1", "{}"));
  EXPECT_TRUE(holder_.HasSnapshot());
  ASSERT_NE(holder_.Current(), nullptr);
  EXPECT_EQ(holder_.Current()->validatedClaims.Size(), 0u);
  EXPECT_EQ(holder_.Counts().sessions, 1u);
  EXPECT_EQ(holder_.Counts().pubKeys, 1u);
  EXPECT_EQ(LogCount("Updating authentication context.."), updates + 1);
}

TEST_F(ContextTest, SameContentKeepsSnapshotAndCache) {
  newAuthContext(holder_, Snapshot("1", R"({"a.com":1,"b.com":2})"));
  const auto held = holder_.Current();
  FillCache();
  const int updates = LogCount("Updating authentication context..");
  // Members in another order, domains in other letter case, with spaces and a trailing dot.
  newAuthContext(holder_, Snapshot(R"({"Version":"1","OrgDomainsQG":{"4":{" B.com.":2,"A.COM":1}},)"
                                   R"("Sessions":{"s1":{"OrgID":4}},"PubKeys":{"1":{"E":65537,"N":)" +
                                   Key2048().n + "}}}"));
  EXPECT_EQ(holder_.Current(), held);
  EXPECT_EQ(holder_.Current()->validatedClaims.Size(), 1u);
  EXPECT_EQ(LogCount("Updating authentication context.."), updates);
  // The installed snapshot holds the normalised names.
  EXPECT_EQ(held->items->orgDomainsQg.at(4), (DomainsQG{{"a.com", 1}, {"b.com", 2}}));
}

TEST_F(ContextTest, AChangeReplacesTheSnapshotWithAnEmptyCache) {
  newAuthContext(holder_, Snapshot("1", "{}"));
  const auto old = holder_.Current();
  FillCache();
  newAuthContext(holder_, Snapshot("2", "{}"));  // only the version differs
  const auto now = holder_.Current();
  ASSERT_NE(now, old);
  EXPECT_EQ(now->items->version, "2");
  EXPECT_EQ(now->validatedClaims.Size(), 0u);
  EXPECT_EQ(old->validatedClaims.Size(), 1u);  // whoever still holds the old one keeps its cache
  EXPECT_EQ(LogCount("Authentication config hash mismatch. Old: " + *old->digest + " New: " + *now->digest), 1);
}

TEST_F(ContextTest, ADigestFailureReplacesTheSnapshot) {
  const std::string broken = R"({"PubKeys":{"7":{"E":65537}},"Version":"x"})";
  const std::string cause = "failed to marshal pubkey 7: asn1: structure error: empty integer";
  newAuthContext(holder_, Snapshot("1", "{}"));
  const int incoming = LogCount("Could not resolve hash code of incoming authentication details: " + cause);
  const int current = LogCount("Could not resolve hash code of current authentication details: " + cause);

  newAuthContext(holder_, Snapshot(broken));
  const auto first = holder_.Current();
  EXPECT_EQ(first->items->version, "x");
  EXPECT_EQ(LogCount("Could not resolve hash code of incoming authentication details: " + cause), incoming + 1);

  // The same broken content again: neither digest can be made, so it is replaced again.
  newAuthContext(holder_, Snapshot(broken));
  EXPECT_NE(holder_.Current(), first);
  EXPECT_EQ(LogCount("Could not resolve hash code of incoming authentication details: " + cause), incoming + 2);
  EXPECT_EQ(LogCount("Could not resolve hash code of current authentication details: " + cause), current + 1);
}

// Readers on other threads while snapshots are installed: each read gives an
// installed context whole, and after the last install every reader sees it.
TEST_F(ContextTest, ReadersSeeWholeContextsDuringInstalls) {
  constexpr int kInstalls = 40;
  std::vector<std::shared_ptr<Auth>> snapshots;
  for (int i = 0; i < kInstalls; ++i) snapshots.push_back(Snapshot(std::to_string(i), "{}"));
  newAuthContext(holder_, snapshots[0]);
  std::atomic<bool> stop{false};
  std::atomic<int> broken{0}, reads{0};
  auto reader = [&] {
    while (!stop.load()) {
      const auto ctx = holder_.Current();
      const authContext* pinned = holder_.Pinned();
      if (!ctx || !ctx->items || !ctx->digest || !pinned || !pinned->items || !pinned->digest) ++broken;
      ++reads;
    }
    if (holder_.Current()->items->version != std::to_string(kInstalls - 1) ||
        holder_.Pinned()->items->version != std::to_string(kInstalls - 1)) {
      ++broken;
    }
  };
  std::thread a(reader), b(reader);
  for (int i = 1; i < kInstalls; ++i) {
    const int before = reads.load();
    while (reads.load() < before + 2) std::this_thread::yield();  // some reads overlap each install
    newAuthContext(holder_, snapshots[static_cast<std::size_t>(i)]);
  }
  stop = true;
  a.join();
  b.join();
  EXPECT_EQ(broken.load(), 0);
  EXPECT_EQ(holder_.Current()->items->version, std::to_string(kInstalls - 1));
}

}  // namespace
}  // namespace apigw::auth::testing
