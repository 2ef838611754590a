// The fan-out over a real nats-server, with agents played by subscriptions:
// silent agents with and without retries, failing agents, agents without the
// domain, late and stray replies, broadcast, normalisation, bad replies and
// bad routing entries, many agents; and no inbox is ever lost.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gmock/gmock.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "../messaging/nats_fixture.hpp"
#include "invalidation/fan_out.hpp"
#include "json/parse.hpp"
#include "messaging/gzip.hpp"

namespace apigw::invalidation {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The name inside the reply is a fixed "agent", so the result entries that tests look up by name
// must take theirs from the routing list.
std::string Reply(bool found, std::vector<InvalidationError> errors = {}) {
  return json::Marshal(InvalidationResponse{"agent", "s", found, std::move(errors)});
}

// A test subscribes its agents, publishes the routing data with Route, then calls Run, which
// drives the fan-out on the test's own thread until it answers. Agent callbacks may run on another
// thread, so whatever they share with a test body needs a mutex or an atomic.
class FanOutTest : public messaging::testing::NatsTest {
 protected:
  void SetUp() override {
    NatsTest::SetUp();
    auto pool = messaging::NewInboxPool(*nc_, io_.get_executor(), {10, 2000, 10, 5s, 60s, 60});
    ASSERT_TRUE(pool.has_value());
    pool_ = *pool;
  }

  void TearDown() override {
    // Every inbox came back: nothing is held outside the pool.
    if (!pool_) return;
    // Subscriptions still open must equal the inboxes the pool can account for. With 10 subscribed
    // and 2 unsubscribed, available and inactive must add up to 8; an inbox that a call kept would
    // make the sum smaller.
    const auto st = pool_->GetStats();
    EXPECT_EQ(static_cast<std::uint64_t>(st.available + st.inactive), st.subscribed - st.unsubscribed);
  }

  // An agent on subject name `name`: `answer` gets each request and its
  // number (0 for the first) and publishes what it likes.
  void Agent(const std::string& name, std::function<void(const messaging::Msg&, int)> answer) {
    // The counter is shared with the callback because it must outlive this helper and stay with
    // the subscription. The post-increment hands the callback 0 for its first request.
    auto count = std::make_shared<std::atomic<int>>(0);
    auto sub = nc_->Subscribe("v1.agent." + name + ".invalidationbasic.sync",
                              [answer = std::move(answer), count](messaging::Msg& m) { answer(m, (*count)++); });
    // A failed ASSERT returns from this helper but not from the test, which then runs on without
    // the agent.
    ASSERT_TRUE(sub.has_value());
    agents_.push_back(std::move(*sub));
  }
  // An agent that answers every request with `body` at once.
  void Answering(const std::string& name, const std::string& body) {
    Agent(name, [this, body](const messaging::Msg& m, int) { (void)nc_->PublishBytes(m.reply, "", body); });
  }
  // The subscription matters even though it does nothing: without a listener nats-server can
  // report at once that there are no responders, and the request would not run into its timeout.
  void Silent(const std::string& name) {
    Agent(name, [](const messaging::Msg&, int) {});
  }

  void Route(ds::DomainToAgentsMap domains, ds::AgentList all = {}) {
    // Flush makes a round trip to the server, so the agents' subscriptions are in place there
    // before Run sends a request. Without it an early request could find no listener.
    ASSERT_TRUE(nc_->Flush().has_value());
    newBasicInvalidationData(ctx_, std::move(domains), std::move(all));
  }

  FanOutResult Run(std::string body) {
    ds::RequestParams p;
    p.body = std::move(body);
    std::optional<FanOutResult> out;
    asio::co_spawn(io_, BasicInvalidation(FanOut{*nc_, *pool_, ctx_}, p),
                   [&](const std::exception_ptr& e, FanOutResult r) {
                     EXPECT_FALSE(e);
                     out = std::move(r);
                   });
    // An io_context that has run out of work stays stopped until it is restarted. Without this a
    // second Run in the same test would handle nothing and return an empty result.
    io_.restart();
    // The 30 seconds limit the wait for the next handler, not the whole call. A return of 0 means
    // that nothing ran in that time or no work is left, and the loop gives up.
    while (!out && io_.run_one_for(30s) > 0) {
    }
    EXPECT_TRUE(out.has_value());
    return out ? std::move(*out) : FanOutResult{};
  }

  // Returns a reference into `r`, so the result must outlive it. A missing name fails the test but
  // still yields a valid, empty entry, which lets the remaining expectations run.
  static const BasicAgentResponse& Entry(const FanOutResult& r, const std::string& name) {
    for (const auto& e : r.response.responses)
      if (e.agentName == name) return e;
    static const BasicAgentResponse none;
    ADD_FAILURE() << "no entry for " << name;
    return none;
  }

  // Ids count from 1 in list order, and each name fills both the display name and the subject
  // name: Agents({"a1", "a2"}) gives {1, "a1", "a1"} and {2, "a2", "a2"}.
  static ds::AgentList Agents(std::initializer_list<const char*> names) {
    ds::AgentList out;
    std::int64_t id = 0;
    for (const char* n : names) out.push_back({++id, n, n});
    return out;
  }

  // Members are destroyed in reverse order, so the agents' subscriptions end before the pool
  // handle is released, and that happens before the io_context whose executor the pool was given.
  asio::io_context io_;
  messaging::InboxPoolPtr pool_;
  BasicInvalidationContext ctx_;
  std::vector<messaging::SubscriptionPtr> agents_;
};

constexpr const char* kBody = R"({"domain":"example.com","method":"ban","path":"/","attemptTTL":"300ms"})";

TEST_F(FanOutTest, SilentAgentTimesOutAtTheBudgetWithAndWithoutRetries) {
  // Two agents answer at once and one never does, so the silent one alone decides how long the
  // call takes.
  for (const int retries : {0, 2}) {
    Answering("a1", Reply(true, {{200, "", 4}}));
    Silent("a2");
    Answering("a3", Reply(true));
    Route({{"example.com", Agents({"a1", "a2", "a3"})}});
    const auto start = std::chrono::steady_clock::now();
    const FanOutResult r = Run(
        Sprintf(R"({"domain":"example.com","method":"ban","path":"/","attemptTTL":"300ms","retries":%d})", retries));
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the silent agent got its full 300 ms, the upper one that the call
    // did not hang on it.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 2s);
    // Two successes beside one failure give 207, while the overall status already reads failure.
    EXPECT_EQ(r.status, 207);
    EXPECT_EQ(r.response.status, "failure");
    EXPECT_EQ(r.response.agentDestinations, 3);
    ASSERT_EQ(r.response.responses.size(), 3u);
    EXPECT_EQ(r.response.responses.back().agentName, "a2");  // in the order they finished
    EXPECT_EQ(Entry(r, "a2").error, "nats: timeout");
    // With two retries allowed the silent agent reports one, not two; with none allowed it reports
    // zero.
    EXPECT_EQ(Entry(r, "a2").retryAttempts, retries == 0 ? 0 : 1);
    EXPECT_EQ(Entry(r, "a1").tolmereStatusCode, 200);
    EXPECT_EQ(Entry(r, "a1").objectsInvalidated, 4);
    // Ends this round's subscriptions. Left in place, they would answer the next round's requests
    // on the same subjects a second time.
    agents_.clear();
  }
}

TEST_F(FanOutTest, AllFailingIs500AndLackingTheDomainDoesNotCount) {
  struct Case {
    std::vector<std::string> replies;
    int status;
    const char* overall;
  };
  // One reply with a success and two failures. The entry takes its error and code from the first
  // failure, 503 "busy" rather than 500 "later", and still counts the 1 object from the success.
  const std::string busy = Reply(true, {{200, "", 1}, {503, "busy", 0}, {500, "later", 0}});
  // An agent without the domain is neither a success that softens a failure nor a failure itself.
  // Beside a busy agent it leaves the status at 500 instead of 207, and two such agents alone give
  // 200.
  const Case cases[] = {
      {{busy, busy}, 500, "failure"},
      {{Reply(false), Reply(true)}, 200, "success"},
      {{Reply(false), busy}, 500, "failure"},
      {{Reply(false), Reply(false)}, 200, "success"},
      {{Reply(true), busy, Reply(false)}, 207, "failure"},
  };
  for (const Case& c : cases) {
    ds::AgentList list;
    for (std::size_t i = 0; i < c.replies.size(); ++i) {
      const std::string name = "b" + std::to_string(i);
      Answering(name, c.replies[i]);
      list.push_back({static_cast<std::int64_t>(i), name, name});
    }
    Route({{"example.com", list}});
    const FanOutResult r = Run(kBody);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.response.status, c.overall);
    for (std::size_t i = 0; i < c.replies.size(); ++i) {
      const auto& e = Entry(r, "b" + std::to_string(i));
      // The marshalled text doubles as the key to what is expected, which works because equal
      // records marshal to equal text.
      if (c.replies[i] == busy) {
        EXPECT_EQ(e.error, "busy");
        EXPECT_EQ(e.tolmereStatusCode, 503);
        EXPECT_EQ(e.objectsInvalidated, 1);
      } else if (c.replies[i] == Reply(false)) {
        EXPECT_EQ(e.info, kDomainNotDeployedInfo);
        EXPECT_EQ(e.tolmereStatusCode, 0);
      } else {
        EXPECT_EQ(e.tolmereStatusCode, 200);
      }
    }
    agents_.clear();
  }
}

TEST_F(FanOutTest, ALateReplyToAnEarlierAttemptIsSkipped) {
  // First request: an error. Second: a stale success on the first reply
  // subject, then the real answer on the second.
  std::mutex mu;
  std::string firstReply;
  Agent("c1", [&](const messaging::Msg& m, int n) {
    std::lock_guard lock(mu);
    if (n == 0) {
      // Kept so that the second request can be answered on the first one's reply subject.
      firstReply = m.reply;
      (void)nc_->PublishBytes(m.reply, "", Reply(true, {{503, "busy", 0}}));
      return;
    }
    (void)nc_->PublishBytes(firstReply, "", Reply(true, {{200, "", 99}}));
    (void)nc_->PublishBytes(firstReply, "", Reply(true, {{200, "", 98}}));
    (void)nc_->PublishBytes(m.reply, "", Reply(true, {{200, "", 5}}));
  });
  Route({{"example.com", Agents({"c1"})}});
  const FanOutResult r = Run(R"({"domain":"example.com","method":"ban","path":"/","retries":3})");
  EXPECT_EQ(r.status, 200);
  const auto& e = Entry(r, "c1");
  // A count of 99 or 98 would mean that a reply to the finished first attempt had been taken for
  // the second.
  EXPECT_EQ(e.objectsInvalidated, 5);
  EXPECT_EQ(e.tolmereStatusCode, 200);
  EXPECT_EQ(e.error, "busy");  // kept from the failed attempt
  // Three retries were allowed, but the success on the second request ends the attempts.
  EXPECT_EQ(e.retryAttempts, 1);
}

// Losing the connection ends the agent's attempts: none is buffered to
// reach the agent after the reconnect, when the call has long answered.
TEST_F(FanOutTest, LosingTheConnectionEndsTheAttempts) {
  std::atomic<int> got{0};
  std::atomic<bool> killed{false};
  Agent("d1", [&](const messaging::Msg&, int n) {
    ++got;
    if (n == 0) {
      server_.Kill();
      killed = true;
    }
  });
  Route({{"example.com", Agents({"d1"})}});
  const auto start = std::chrono::steady_clock::now();
  // The 5s attemptTTL lies above the 4s bound checked below, so the call can't pass by merely
  // timing out.
  const FanOutResult r = Run(R"({"domain":"example.com","method":"ban","path":"/","attemptTTL":"5s","retries":3})");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Entry(r, "d1").error, "nats: connection disconnected");

  // The client may see the loss before Kill has reaped the server.
  ASSERT_TRUE(apigw::testing::WaitFor([&] { return killed.load(); }, 10s));
  ASSERT_TRUE(server_.Restart());
  ASSERT_TRUE(apigw::testing::WaitFor([&] { return nc_->IsConnected(); }, 10s));
  ASSERT_TRUE(nc_->Flush().has_value());
  // Attempts buffered while down would have reached the agent by now.
  std::this_thread::sleep_for(200ms);
  // The count stays at 1, the request that triggered the kill, although three retries were
  // allowed.
  EXPECT_EQ(got.load(), 1);
}

TEST_F(FanOutTest, BadRepliesAndBadRoutingEntriesFailOnlyTheirAgent) {
  Answering("d1", "hello");
  // A gzipped reply is not unpacked: it fails at its first byte as invalid JSON.
  Answering("d2", *messaging::gzipData(Reply(true)));
  Agent("d3", [this](const messaging::Msg& m, int) {
    (void)nc_->PublishBytes(m.reply, "", Reply(true, {{200, "", 1}}));
    (void)nc_->PublishBytes(m.reply, "", Reply(true, {{500, "second", 0}}));
  });
  Answering("d4", Reply(true));
  ds::AgentList list = Agents({"d1", "d2", "d3", "d4"});
  // These three subject names cannot form a plain subject: one is empty, one holds a wildcard and
  // one a space. Each gets an entry with its own error, while d3 and d4 still succeed, hence the
  // 207.
  list.push_back({10, "empty", ""});
  list.push_back({11, "wild", "d4.*"});
  list.push_back({12, "spaced", "d 4"});
  Route({{"example.com", list}});
  const FanOutResult r = Run(kBody);
  EXPECT_EQ(r.status, 207);
  EXPECT_EQ(Entry(r, "d1").error, "invalid character 'h' looking for beginning of value");
  EXPECT_THAT(Entry(r, "d2").error, StartsWith("invalid character"));
  EXPECT_EQ(Entry(r, "d3").tolmereStatusCode, 200);  // the first answer counts, the duplicate is dropped
  EXPECT_EQ(Entry(r, "d4").tolmereStatusCode, 200);
  EXPECT_EQ(Entry(r, "empty").error, "Agent name cannot be empty, subject text will be invalid");
  EXPECT_EQ(Entry(r, "wild").error, R"(invalid agent subject name "d4.*")");
  EXPECT_EQ(Entry(r, "spaced").error, R"(invalid agent subject name "d 4")");
}

TEST_F(FanOutTest, DomainIsNormalisedForLookupAndMessageAndBroadcastTakesAll) {
  std::mutex mu;
  std::string got;
  Agent("e1", [&](const messaging::Msg& m, int) {
    {
      std::lock_guard lock(mu);
      got = m.data;
    }
    (void)nc_->PublishBytes(m.reply, "", Reply(true));
  });
  Answering("e2", Reply(true));
  Answering("e3", Reply(true));
  // The request's domain is trimmed, lowercased and stripped of its final dot, so "
  // Shop.EXAMPLE.com. " becomes "shop.example.com" and matches this wildcard, whose own case is
  // ignored too. The second argument is the list that a broadcast uses.
  Route({{"*.Example.COM", Agents({"e1"})}}, Agents({"e1", "e2", "e3"}));
  FanOutResult r = Run(R"({"domain":" Shop.EXAMPLE.com. ","method":"ban","path":"/p","headers":{"H":"v"}})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.response.agentDestinations, 1);
  {
    std::lock_guard lock(mu);
    auto v = json::Parse(got);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->at("domains").at(0).at("fqdn"), "shop.example.com");
    // The request names no attemptTTL, so this is the default.
    EXPECT_EQ(v->at("executeTTL"), "3s");
    EXPECT_EQ(v->at("paths").at(0), "/p");
    EXPECT_EQ(v->at("headers").at("H"), "v");
  }
  // No route covers nowhere.org, yet the call succeeds: a broadcast goes to the full list without
  // needing a match for the domain.
  r = Run(R"({"domain":"nowhere.org","method":"ban","path":"/","broadcast":true})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.response.agentDestinations, 3);
  EXPECT_EQ(r.response.responses.size(), 3u);
}

TEST_F(FanOutTest, RefusedRequestsReachNoAgent) {
  std::atomic<int> asked{0};
  Agent("f1", [&](const messaging::Msg&, int) { ++asked; });
  // Runs before Route, while the context holds no routing data, so even a valid body is refused.
  FanOutResult r = Run(kBody);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.err->Message(),
            "necessary basic invalidation information hasn't yet been synced from kernos. Request will not be "
            "processed.");
  Route({{"example.com", Agents({"f1"})}});
  const std::pair<std::string, std::string> cases[] = {
      {R"({"domain":"other.com","method":"ban","path":"/"})", "no agents found for the domain"},
      {"{", "Could not handle request: request could not be parsed"},
      {R"({"domain":"example.com","path":"/"})", "Could not handle request: method is required"},
      {R"({"domain":"example.com","method":"ban","path":"/","retries":-2})",
       "Could not handle request: -2 does not validate as positive"},
      {R"({"domain":"example.com","method":"ban","path":"/","attemptTTL":"-1s"})",
       "Could not handle request: attemptTTL must be between 0s and 5m0s"},
      {R"({"domain":"exa mple.com","method":"ban","path":"/"})",
       "Could not handle request: exa mple.com does not validate as fqdn"},
  };
  for (const auto& [body, message] : cases) {
    r = Run(body);
    EXPECT_EQ(r.status, 400) << body;
    ASSERT_TRUE(r.err.has_value()) << body;
    EXPECT_EQ(r.err->Message(), message);
  }
  // The round trip comes first so that a request published by mistake would have been delivered
  // back to this client before the count is read.
  ASSERT_TRUE(nc_->Flush().has_value());
  EXPECT_EQ(asked.load(), 0);
}

TEST_F(FanOutTest, ThousandsOfAgentsAllAnswered) {
  // One wildcard subscription plays all 1500 agents, since * matches any single token, here g0 to
  // g1499.
  auto sub = nc_->Subscribe("v1.agent.*.invalidationbasic.sync", [this](messaging::Msg& m) {
    (void)nc_->PublishBytes(m.reply, "", Reply(true, {{200, "", 1}}));
  });
  ASSERT_TRUE(sub.has_value());
  ds::AgentList list;
  for (int i = 0; i < 1500; ++i) list.push_back({i, Sprintf("g%d", i), Sprintf("g%d", i)});
  Route({{"example.com", list}});
  // The long attemptTTL keeps a slow machine from turning late answers into timeouts. TearDown
  // then checks that the inboxes used here came back.
  const FanOutResult r = Run(R"({"domain":"example.com","method":"ban","path":"/","attemptTTL":"20s"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.response.responses.size(), 1500u);
  for (const auto& e : r.response.responses) EXPECT_EQ(e.objectsInvalidated, 1);
}

}  // namespace
}  // namespace apigw::invalidation
