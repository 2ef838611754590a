// The gateway losing its NATS server while requests wait for the core or the
// agents: they end at once with the messaging error instead of waiting out
// their timeout, nothing is sent again, and the gateway serves again once it
// has reconnected: to the same server when it comes back, or to another node
// of a cluster.
#include <gmock/gmock.h>

#include <boost/json.hpp>

#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>

#include "ds/basic_invalidation_data.hpp"
#include "integration/fake_core.hpp"
#include "integration/gateway_binary.hpp"
#include "integration/http_client.hpp"
#include "integration/process.hpp"
#include "json/codec.hpp"
#include "support/nats_server.hpp"
#include "support/wait.hpp"

namespace apigw::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace bj = boost::json;

// Far longer than any bound below: a request that waits it out is caught.
constexpr const char* kNatsTimeout = "-nats-timeout=60s";
constexpr auto kPrompt = 10s;  // "at once", generously for a loaded machine

// Calls the core never answers: a read, a delete and a state change.
struct Silent {
  const char* method;
  const char* target;
  const char* subject;
};
constexpr Silent kSilent[] = {
    {"GET", "/api/v1/orgs", "v1.kernos.org.all"},
    {"DELETE", "/api/v1/accounts/5", "v1.kernos.account.delete"},
    {"PUT", "/api/v1/accounts/5/lock", "v1.kernos.account.lock"},
};
constexpr int kEach = 3;  // of every silent call in flight

struct Outcome {
  HttpReply reply;
  Clock::time_point ended;
};

// Calls run on threads of their own while the test pulls the plug.
class InFlight {
 public:
  ~InFlight() { Join(); }

  void Start(int port, const std::string& token, const std::string& method, const std::string& target,
             const std::string& body = "") {
    std::size_t at;
    {
      std::lock_guard lock(mu_);
      at = outcomes_.size();
      outcomes_.emplace_back();
    }
    threads_.emplace_back([=, this] {
      Outcome o;
      o.reply = HttpDo(port, method, target, {{"Authorization", "Bearer " + token}}, body);
      o.ended = Clock::now();
      std::lock_guard lock(mu_);
      outcomes_[at] = std::move(o);
    });
  }
  std::vector<Outcome> Join() {
    for (auto& t : threads_) t.join();
    threads_.clear();
    std::lock_guard lock(mu_);
    return outcomes_;
  }

 private:
  std::mutex mu_;  // outcomes_
  std::vector<std::thread> threads_;
  std::vector<Outcome> outcomes_;
};

std::string ErrorMsg(const HttpReply& r) {
  boost::system::error_code ec;
  const auto v = bj::parse(r.body, ec);
  if (ec || !v.is_object() || !v.as_object().contains("errorMsg")) return "<" + r.body + ">";
  return std::string(v.at("errorMsg").as_string());
}

bool HasTraceId(const HttpReply& r) {
  boost::system::error_code ec;
  const auto v = bj::parse(r.body, ec);
  return !ec && v.is_object() && v.as_object().contains("traceId") && v.at("traceId").as_string().size() == 22;
}

// Whether the core answers its snapshot request: it reconnects on its own.
bool CoreAnswers(const std::string& url) {
  auto nc = messaging::ConnectNats(url, {});
  if (!nc) return false;
  return (*nc)->RequestMsg("v1.kernos.keys.all", "7.6.0", (*nc)->NewRespInbox(), 1s).has_value();
}

std::vector<std::string> GatewayArgs(const std::string& servers, int port) {
  return {"-nats-server=" + servers,
          "-http-host=127.0.0.1",
          "-http-port=" + std::to_string(port),
          kNatsTimeout,
          "-nats-reconnect-time=100ms",
          "-log=info"};
}

// Starts every silent call kEach times and waits until the core has them all.
void StartSilentCalls(InFlight& calls, FakeCore& core, int port, const std::string& token) {
  for (const Silent& s : kSilent) {
    core.On(s.subject, [](const messaging::Msg&) { return std::optional<std::string>(); });
    for (int i = 0; i < kEach; ++i) calls.Start(port, token, s.method, s.target);
  }
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const Silent& s : kSilent)
          if (core.Count(s.subject) < kEach) return false;
        return true;
      },
      20s));
}

// Each ended promptly after `lost` with the messaging error, and none was sent twice.
void ExpectMessagingErrors(const std::vector<Outcome>& outcomes, Clock::time_point lost, FakeCore& core) {
  for (const Outcome& o : outcomes) {
    EXPECT_EQ(o.reply.status, 500) << o.reply.body;
    EXPECT_EQ(ErrorMsg(o.reply), "nats: connection disconnected");
    EXPECT_TRUE(HasTraceId(o.reply)) << o.reply.body;
    EXPECT_LT(o.ended - lost, kPrompt) << "answered after "
                                       << std::chrono::duration_cast<std::chrono::milliseconds>(o.ended - lost).count()
                                       << " ms";
  }
  for (const Silent& s : kSilent) EXPECT_EQ(core.Count(s.subject), kEach) << s.subject;
}

TEST(NatsFailover, OneServerGoneEndsWaitingCallsAtOnceAndServingResumesWhenItIsBack) {
  NatsServer nats;
  ASSERT_TRUE(nats.Started());
  FakeCore core(nats.Url());
  core.AddSession("admin", 0, false);
  // Routing data with one agent that is not there: a fan-out waits its budget.
  ds::BasicInvalidationData routing;
  routing.agents = {{1, "gone", "gone"}};
  routing.domainToAgents["example.com"] = routing.agents;
  const std::string routingJSON = json::Marshal(routing);
  core.On("v1.kernos.invalidationbasic.all", [routingJSON](const messaging::Msg&) { return routingJSON; });

  // The agent hears the invalidation and stays silent.
  auto listener = messaging::ConnectNats(nats.Url(), {});
  ASSERT_TRUE(listener.has_value());
  std::atomic<int> heard{0};
  auto agent = (*listener)->Subscribe("v1.agent.gone.invalidationbasic.sync", [&](messaging::Msg&) { ++heard; });
  ASSERT_TRUE(agent.has_value());
  ASSERT_TRUE((*listener)->Flush().has_value());

  const int port = FreeLoopbackPort();
  Background gw(GatewayBinary(), GatewayArgs(nats.Url(), port), {});
  const std::string token = core.AccessToken("admin");
  auto serving = [&] {
    return HttpDo(port, "GET", "/api/v1/accounts", {{"Authorization", "Bearer " + token}}).status == 200;
  };
  ASSERT_TRUE(WaitFor(serving, 20s)) << gw.Out() << gw.Err();

  const std::string route = "/api/v1/invalidations/basic";
  auto invalidation = [&](const std::string& ttl) {
    return R"({"domain":"example.com","method":"ban","path":"/","attemptTTL":")" + ttl + R"("})";
  };
  // Routing data synced: the agent is asked, and its silence runs out the budget.
  ASSERT_TRUE(WaitFor(
      [&] {
        return HttpDo(port, "POST", route, {{"Authorization", "Bearer " + token}}, invalidation("100ms")).status == 500;
      },
      20s));

  InFlight calls;
  StartSilentCalls(calls, core, port, token);
  InFlight fanOut;
  const int before = heard;
  fanOut.Start(port, token, "POST", route, invalidation("50s"));
  ASSERT_TRUE(WaitFor([&] { return heard == before + 1; }, 20s));  // the worker now waits on its inbox

  nats.Kill();
  const auto lost = Clock::now();
  ExpectMessagingErrors(calls.Join(), lost, core);
  const std::vector<Outcome> fanned = fanOut.Join();
  ASSERT_EQ(fanned.size(), 1u);
  EXPECT_EQ(fanned[0].reply.status, 500) << fanned[0].reply.body;
  EXPECT_NE(fanned[0].reply.body.find("nats: connection disconnected"), std::string::npos) << fanned[0].reply.body;
  EXPECT_LT(fanned[0].ended - lost, kPrompt);

  // New calls are refused while it is away, and served once it is back.
  EXPECT_EQ(HttpDo(port, "GET", "/api/v1/accounts", {{"Authorization", "Bearer " + token}}).status, 503);
  ASSERT_TRUE(nats.Restart());
  // The core first: a call forwarded before it has subscribed again would
  // wait out the timeout.
  ASSERT_TRUE(WaitFor([&] { return CoreAnswers(nats.Url()); }, 20s));
  EXPECT_TRUE(WaitFor(serving, 20s)) << gw.Out();
  for (const Silent& s : kSilent)
    EXPECT_EQ(core.Count(s.subject), kEach) << "re-sent after the reconnect: " << s.subject;
}

// Calls that keep coming while the gateway's node of a three-node cluster
// dies: the gateway moves to another node, the calls that were waiting end
// with the messaging error, and no call waits out the timeout.
TEST(NatsFailover, ClusterNodeLostUnderLoad) {
  NatsCluster cluster;
  ASSERT_TRUE(cluster.Started()) << "the three nats-servers did not form a cluster";
  const int port = FreeLoopbackPort();
  Background gw(GatewayBinary(), GatewayArgs(cluster.Urls(), port), {});
  int node = -1;
  ASSERT_TRUE(WaitFor([&] { return (node = cluster.NodeOf("apigw-")) >= 0; }, 20s)) << gw.Out() << gw.Err();
  // The core sits on another node and stays up.
  const int coreNode = (node + 1) % cluster.Size();
  FakeCore core(cluster.Node(coreNode).Url());
  const std::string token = core.AccessToken("admin");
  auto serving = [&] {
    return HttpDo(port, "GET", "/api/v1/accounts", {{"Authorization", "Bearer " + token}}).status == 200;
  };
  // The push reaches the gateway once its interest has crossed the route.
  ASSERT_TRUE(WaitFor(
      [&] {
        core.AddSession("admin", 0, false);
        return serving();
      },
      20s, 200ms))
      << gw.Out();

  // Load: callers that never stop until told, every call timed.
  std::atomic<bool> stop{false};
  std::mutex mu;
  struct Timed {
    Clock::time_point start, end;
    HttpReply reply;
  };
  std::vector<Timed> load;
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&] {
      while (!stop) {
        Timed t;
        t.start = Clock::now();
        t.reply = HttpDo(port, "GET", "/api/v1/accounts", {{"Authorization", "Bearer " + token}});
        t.end = Clock::now();
        std::lock_guard lock(mu);
        load.push_back(std::move(t));
      }
    });
  }
  InFlight calls;
  StartSilentCalls(calls, core, port, token);

  cluster.Node(node).Kill();
  const auto lost = Clock::now();
  ExpectMessagingErrors(calls.Join(), lost, core);
  int moved = -1;
  EXPECT_TRUE(WaitFor([&] { return (moved = cluster.NodeOf("apigw-")) >= 0; }, 20s));
  EXPECT_NE(moved, node);
  EXPECT_TRUE(WaitFor(serving, 20s)) << gw.Out();
  std::this_thread::sleep_for(1s);  // some load on the new node too
  stop = true;
  for (auto& t : callers) t.join();

  int ok = 0, failed = 0, refused = 0, afterLoss = 0;
  Clock::duration longest{};
  for (const Timed& t : load) {
    longest = std::max(longest, t.end - t.start);
    if (t.reply.status == 200) {
      ++ok;
      if (t.start > lost) ++afterLoss;
    } else if (t.reply.status == 500) {
      // Waiting when the node went, or sending into its dying socket.
      ++failed;
      EXPECT_THAT(ErrorMsg(t.reply), ::testing::AnyOf("nats: connection disconnected", "nats: io error"));
    } else {
      ++refused;
      EXPECT_EQ(t.reply.status, 503) << t.reply.body;
    }
  }
  EXPECT_LT(longest, kPrompt);
  EXPECT_GT(afterLoss, 0);
  for (const Silent& s : kSilent) EXPECT_EQ(core.Count(s.subject), kEach) << s.subject;
  std::cout << "under load: " << ok << " served, " << failed << " ended by the disconnect, " << refused
            << " refused while away; longest call "
            << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms\n";
}

}  // namespace
}  // namespace apigw::testing
