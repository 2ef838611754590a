// The routing data: install with normalised keys, the wildcard rule, the
// agent lookup, the organisation's domain check, and getting the record from
// the core by request and by push.
#include <gmock/gmock.h>

#include "../auth/logged.hpp"
#include "../messaging/nats_fixture.hpp"
#include "invalidation/qg_for_host.hpp"
#include "invalidation/routing.hpp"
#include "json/codec.hpp"
#include "messaging/subscriber.hpp"

namespace apigw::invalidation {
namespace {

using ds::BasicInvalidationAgent;
using namespace std::chrono_literals;

// Derives name and subject from the id, so id 1 gives {1, "agent1", "s1"} and a test can tell
// agents apart by id alone.
ds::AgentList List(std::initializer_list<std::int64_t> ids) {
  ds::AgentList out;
  for (auto id : ids) out.push_back({id, "agent" + std::to_string(id), "s" + std::to_string(id)});
  return out;
}

// Keeps the order of the agents, so the comparisons below check order as well as membership.
std::vector<std::int64_t> Ids(std::span<const BasicInvalidationAgent> agents) {
  std::vector<std::int64_t> out;
  for (const auto& a : agents) out.push_back(a.agentId);
  return out;
}

TEST(RoutingTest, InstallNormalisesKeysAndStampsTheTime) {
  BasicInvalidationContext ctx;
  EXPECT_EQ(ctx.Current(), nullptr);
  const auto before = std::chrono::system_clock::now();
  // The key rule in three cases: "Shop.Example.COM." is lowercased and loses its final dot, "
  // other.com " loses the spaces around it, and "x.com.." loses one dot only, leaving "x.com.".
  newBasicInvalidationData(ctx, {{"Shop.Example.COM.", List({1})}, {" other.com ", List({2})}, {"x.com..", List({3})}},
                           List({1, 2, 3}));
  auto d = ctx.Current();
  ASSERT_NE(d, nullptr);
  EXPECT_GE(d->updated, before);
  std::vector<std::string> keys;
  for (const auto& [k, _] : d->data.domainToAgents) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("other.com", "shop.example.com", "x.com."));
  // Keys that normalise alike keep one list; a reader keeps the record it loaded.
  newBasicInvalidationData(ctx, {{"A.com", List({1})}, {"a.com.", List({2})}}, {});
  // Both "A.com" and "a.com." become "a.com", so two entries go in and one remains. Which of the
  // two lists stays is not pinned here.
  EXPECT_EQ(ctx.Current()->data.domainToAgents.size(), 1u);
  // An install puts a new record in place and does not edit the old one: d still shows the three
  // keys of the first install.
  EXPECT_EQ(d->data.domainToAgents.size(), 3u);
  // An empty record installs like any other.
  newBasicInvalidationData(ctx, {}, {});
  EXPECT_TRUE(ctx.Current()->data.domainToAgents.empty());
}

TEST(RoutingTest, WildcardCandidateReplacesTheFirstLabelOnly) {
  // A candidate needs at least two labels after the first one. "shop.example.com" leaves
  // "example.com" and gives "*.example.com", while "example.com" leaves just "com" and gives
  // nothing. An empty first label still counts as a label, as ".a.b" shows.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"shop.example.com", "*.example.com"},
      {"a.b.example.com", "*.b.example.com"},
      {"example.com", std::nullopt},
      {"localhost", std::nullopt},
      {"", std::nullopt},
      {".a.b", "*.a.b"},
  };
  for (const auto& [domain, want] : cases) EXPECT_EQ(WildcardCandidateForFQDN(domain), want) << domain;
}

TEST(RoutingTest, AgentLookupFallsBackToTheWildcardAndBroadcastTakesAll) {
  ds::BasicInvalidationData d;
  d.domainToAgents = {{"*.example.com", List({1, 2})},
                      {"empty.example.com", {}},
                      {"exact.example.com", List({3})},
                      {"example.com", List({4})}};
  d.agents = List({1, 2, 3, 4, 5});
  // An exact key with agents wins, and one with an empty list counts as absent:
  // "empty.example.com" goes on to "*.example.com" and gets {1, 2}. The wildcard covers a single
  // label, since "a.shop.example.com" asks for "*.shop.example.com" and finds nothing.
  const std::pair<const char*, std::vector<std::int64_t>> cases[] = {
      {"shop.example.com", {1, 2}}, {"exact.example.com", {3}}, {"empty.example.com", {1, 2}},
      {"example.com", {4}},         {"a.shop.example.com", {}}, {"nowhere.org", {}},
  };
  for (const auto& [domain, want] : cases) EXPECT_EQ(Ids(AgentsFor(d, domain, false)), want) << domain;
  // With the last argument true the domain plays no part. Agent 5, which no domain lists, shows
  // that the result comes from d.agents.
  EXPECT_EQ(Ids(AgentsFor(d, "nowhere.org", true)), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
}

TEST(RoutingTest, QGIDForHostNeedsTheKeyInTheCallersOrganisation) {
  auth::Auth a;
  // The outer key is the organisation, the inner one the domain.
  a.orgDomainsQg = {{5, {{"example.com", 7}, {"*.shop.com", 8}, {"zero.com", 0}}}, {6, {{"other.com", 9}}}};
  using R = std::pair<std::int64_t, bool>;
  EXPECT_EQ(qgIDForHost(&a, 5, " Example.COM. "), R(7, true));
  EXPECT_EQ(qgIDForHost(&a, 5, "a.shop.com"), R(8, true));
  EXPECT_EQ(qgIDForHost(&a, 5, "a.b.shop.com"), R(0, false));
  // A stored id of 0 is still a hit, so callers have to look at the bool and not at the id.
  EXPECT_EQ(qgIDForHost(&a, 5, "zero.com"), R(0, true));
  EXPECT_EQ(qgIDForHost(&a, 5, "other.com"), R(0, false));
  EXPECT_EQ(qgIDForHost(&a, 7, "example.com"), R(0, false));
  EXPECT_EQ(qgIDForHost(nullptr, 5, "example.com"), R(0, false));
}

class RoutingSyncTest : public messaging::testing::NatsTest {
 protected:
  void SetUp() override {
    // Runs first because the base fixture does its own setup here; the tests below use its nc_.
    NatsTest::SetUp();
    kernos_ = *messaging::NewKernos();
  }
  messaging::SubjectGeneratorPtr kernos_;
  BasicInvalidationContext ctx_;
};

TEST_F(RoutingSyncTest, FetchSendsTheVersionAndInstallsTheReply) {
  std::string asked;
  // The handler writes to asked by reference, so asked is declared before it and read only after
  // Await returns.
  auto core = Responder("v1.kernos.invalidationbasic.all", [&](const messaging::Msg& m) {
    asked = m.data;
    return std::string(R"({"domainToAgents":{"Example.com.":[{"agentid":1,"AgentName":"a","AgentSubject":"s"}]},)"
                       R"("Agents":[{"AgentID":1}]})");
  });
  Await(FetchBasicInvalidationData(*nc_, ctx_, *kernos_, "7.6.0"));
  EXPECT_EQ(asked, "7.6.0");
  ASSERT_NE(ctx_.Current(), nullptr);
  // Refers into the record ctx_ holds, without a copy, so no other install may happen while d is
  // in use.
  const auto& d = ctx_.Current()->data;
  ASSERT_EQ(d.domainToAgents.count("example.com"), 1u);
  EXPECT_EQ(d.domainToAgents.at("example.com")[0].agentSubject, "s");
  EXPECT_EQ(d.agents.size(), 1u);
}

TEST_F(RoutingSyncTest, EmptyReplySyncsNothingAndAFailureKeepsTheHeldData) {
  {
    auto core = Responder("v1.kernos.invalidationbasic.all", [](const messaging::Msg&) { return std::string(); });
    Await(FetchBasicInvalidationData(*nc_, ctx_, *kernos_, "7.6.0"));
  }
  auto held = ctx_.Current();
  // An empty reply is not an error: it installs a record without domains, where ctx_ held nothing
  // before.
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(held->data.domainToAgents.empty());
  {
    auto core = Responder("v1.kernos.invalidationbasic.all", [](const messaging::Msg&) { return std::string("[1]"); });
    Await(FetchBasicInvalidationData(*nc_, ctx_, *kernos_, "7.6.0"));
  }
  // Compares the pointers, so even installing an equal record again would fail the test.
  EXPECT_EQ(ctx_.Current(), held);
  EXPECT_EQ(auth::testing::LogCount("failed to get basic invalidation data from kernos json: cannot unmarshal"), 1);
}

TEST_F(RoutingSyncTest, PushInstallsAndNullChangesNothing) {
  auto ctx = std::make_shared<BasicInvalidationContext>();
  auto sub = messaging::NewSubscriber(*nc_);
  sub.AddPayload<std::shared_ptr<ds::BasicInvalidationData>>("v1.apigw.invalidationbasic.update",
                                                             UpdateBasicInvalidationDataHandler(ctx));
  // Checked before publishing, since without a subscription the waits below could only time out.
  ASSERT_FALSE(sub.Err());
  ASSERT_TRUE(nc_->PublishBytes("v1.apigw.invalidationbasic.update", "", "null").has_value());
  // Delivery is asynchronous. Without waiting for the log entry, the nullptr check could pass
  // before the message was handled.
  ASSERT_TRUE(apigw::testing::WaitFor(
      [] { return auth::testing::LogCount("no basic invalidation data retrieved from kernos.") == 1; }, 5s));
  EXPECT_EQ(ctx->Current(), nullptr);
  ds::BasicInvalidationData d;
  d.domainToAgents["A.com"] = List({1});
  ASSERT_TRUE(nc_->PublishGzip("v1.apigw.invalidationbasic.update", d).has_value());
  ASSERT_TRUE(apigw::testing::WaitFor([&] { return ctx->Current() != nullptr; }, 5s));
  EXPECT_EQ(ctx->Current()->data.domainToAgents.count("a.com"), 1u);
}

}  // namespace
}  // namespace apigw::invalidation
