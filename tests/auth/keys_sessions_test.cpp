// Snapshots from a fake core over a real nats-server: the request at start and
// on the timer, pushes, JSON null, and the core's Quit verdict.
#include <gmock/gmock.h>

#include <atomic>
#include <mutex>

#include "auth/keys_sessions.hpp"
#include "logged.hpp"
#include "messaging/gzip.hpp"
#include "messaging/nats_fixture.hpp"
#include "test_keys.hpp"

namespace apigw::auth::testing {
namespace {

using apigw::testing::WaitFor;
using namespace std::chrono_literals;

class KeysSessionsTest : public messaging::testing::NatsTest {
 protected:
  void SetUp() override {
    NatsTest::SetUp();
    KeepLogHistory();
    kernos_ = *messaging::NewKernos();
    apigw_ = *messaging::NewAPIGW();
    // Records the exit status instead of letting a quit verdict end the test process.
    SetQuitFunction([this](int status) { quits_.push_back(status); });
  }
  // The installed function captures this fixture, so it must be removed before the fixture is
  // destroyed.
  void TearDown() override { SetQuitFunction(nullptr); }

  // The domain has capitals and a trailing dot on purpose, so that a test can tell whether the
  // install normalised it.
  static std::string Snapshot(std::string_view version, bool quit = false) {
    Auth a;
    a.pubKeys[1] = Key2048().Public();
    a.sessions["s1"] = AuthConfig{3, {{"BasicInvalidationRequest", true}}};
    a.orgDomainsQg[3] = {{"Example.COM.", 9}};
    a.version = version;
    a.quit = quit;
    return json::Marshal(a);
  }

  // A fake core that answers the keys request with `reply`, remembering
  // what it was asked.
  messaging::SubscriptionPtr Core(const std::string& reply) {
    // The reply is captured by value because the callback runs after this function has returned.
    // The mutex guards requests_, which the test body reads under the same lock.
    return Responder(kernos_->APIGWKeyRequest(), [this, reply](const messaging::Msg& m) {
      std::lock_guard lock(mu_);
      requests_.push_back(m);
      return reply;
    });
  }

  // Waits until the fetch has finished, so a test may look at holder_ and the log straight
  // afterwards. The version string is what the core receives as the request body.
  void Fetch() { Await(FetchKeysSessions(*nc_, *holder_, *kernos_, "7.6.0")); }

  messaging::SubjectGeneratorPtr kernos_, apigw_;
  std::shared_ptr<AuthContextHolder> holder_ = std::make_shared<AuthContextHolder>();
  std::vector<int> quits_;
  std::mutex mu_;
  std::vector<messaging::Msg> requests_;
};

TEST_F(KeysSessionsTest, FetchAsksTheCoreAndInstallsTheReply) {
  // This reply is compressed while the other tests send plain JSON, so the fetch has to cope with
  // both.
  auto core = Core(messaging::gzipData(Snapshot("7.6.1")).value());
  Fetch();
  ASSERT_TRUE(holder_->HasSnapshot());
  const auto ctx = holder_->Current();
  EXPECT_EQ(ctx->items->version, "7.6.1");
  EXPECT_EQ(ctx->items->pubKeys.at(1)->N(), Key2048().n);
  EXPECT_EQ(ctx->items->orgDomainsQg.at(3), (DomainsQG{{"example.com", 9}}));  // normalised on install

  std::lock_guard lock(mu_);
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].subject, "v1.kernos.keys.all");
  EXPECT_EQ(requests_[0].data, "7.6.0");  // raw, not a JSON text
  EXPECT_THAT(requests_[0].reply, ::testing::MatchesRegex(R"(_INBOX\.controller\.[0-9A-Za-z]{22})"));
}

TEST_F(KeysSessionsTest, AnUnreadableReplyKeepsTheHeldSnapshot) {
  {
    // The block drops the first core's subscription before the second core is made, so the two do
    // not compete for the next request.
    auto core = Core(Snapshot("1"));
    Fetch();
  }
  const auto held = holder_->Current();
  // The modulus is in quotes here, and the decoder takes a bare number only, so the whole reply is
  // refused.
  auto core = Core(R"({"PubKeys":{"1":{"N":"12"}}})");
  const std::string warning =
      R"(failed to get keys and sessions from kernos, math/big: cannot unmarshal "\"12\"" into a *big.Int)";
  // The log history outlives a single test, so the checks compare counts before and after instead
  // of expecting an absolute number.
  const int before = LogCount(warning);
  Fetch();
  EXPECT_EQ(holder_->Current(), held);
  EXPECT_EQ(LogCount(warning), before + 1);
}

TEST_F(KeysSessionsTest, AnEmptyReplyInstallsAnEmptySnapshot) {
  // DecodeAuth refuses empty text, yet a zero-length reply to the fetch counts as an empty
  // snapshot and is installed.
  auto core = Core("");
  Fetch();
  ASSERT_TRUE(holder_->HasSnapshot());
  EXPECT_TRUE(holder_->Current()->items->pubKeys.empty());
  EXPECT_TRUE(holder_->Current()->items->sessions.empty());
}

TEST_F(KeysSessionsTest, AQuitReplyEndsTheProcessWithoutInstalling) {
  auto core = Core(Snapshot("9.0.0", true));
  const int before = LogCount("apigw will terminate, not compatible with kernos version 9.0.0");
  Fetch();
  // One call with status 0 is expected, and the snapshot that carried the verdict must not reach
  // the holder.
  EXPECT_EQ(quits_, std::vector<int>{0});
  EXPECT_EQ(LogCount("apigw will terminate, not compatible with kernos version 9.0.0"), before + 1);
  EXPECT_FALSE(holder_->HasSnapshot());
}

TEST_F(KeysSessionsTest, PushesAreInstalledAndNullChangesNothing) {
  auto sub = messaging::SubscribePayload<std::shared_ptr<Auth>>(*nc_, apigw_->APIGWKeyUpdate(),
                                                                UpdateKeysSessionsHandler(holder_));
  ASSERT_TRUE(sub.has_value());
  // The flush waits for the server's answer, so the subscription is registered before the first
  // publish. NATS does not keep a plain message for a later subscriber.
  ASSERT_TRUE(nc_->Flush().has_value());
  ASSERT_EQ(apigw_->APIGWKeyUpdate(), "v1.apigw.keys.update");
  const int handled = LogCount("update of keys and sessions retrieved.");

  ASSERT_TRUE(nc_->PublishBytes(apigw_->APIGWKeyUpdate(), "", Snapshot("1")).has_value());
  ASSERT_TRUE(WaitFor([&] { return holder_->HasSnapshot(); }, 5s));
  const auto first = holder_->Current();

  const int nulls = LogCount("no keys/sessions retrieved from kernos.");
  ASSERT_TRUE(nc_->PublishBytes(apigw_->APIGWKeyUpdate(), "", "null").has_value());
  // Waiting for the log line proves that the handler has run; comparing the held pointer any
  // earlier would pass even if the null had yet to arrive.
  ASSERT_TRUE(WaitFor([&] { return LogCount("no keys/sessions retrieved from kernos.") == nulls + 1; }, 5s));
  EXPECT_EQ(holder_->Current(), first);

  const std::string undecodable = "could not unmarshal JSON for subject v1.apigw.keys.update into type *ds.Auth";
  const int bad = LogCount(undecodable);
  // Sessions must be an object, so this array fails in decoding, before the handler is called.
  ASSERT_TRUE(nc_->PublishBytes(apigw_->APIGWKeyUpdate(), "", "{\"Sessions\":[]}").has_value());
  ASSERT_TRUE(WaitFor([&] { return LogCount(undecodable) == bad + 1; }, 5s));
  EXPECT_EQ(holder_->Current(), first);

  // A pushed Quit is installed like any other snapshot.
  ASSERT_TRUE(nc_->PublishBytes(apigw_->APIGWKeyUpdate(), "", Snapshot("1", true)).has_value());
  ASSERT_TRUE(WaitFor([&] { return holder_->Current()->items->quit; }, 5s));
  // Unlike the reply to a fetch, a push with Quit set does not call the quit function.
  EXPECT_TRUE(quits_.empty());
  // The undecodable one never reached the handler.
  EXPECT_EQ(LogCount("update of keys and sessions retrieved."), handled + 3);
}

}  // namespace
}  // namespace apigw::auth::testing
