// Latency of one basic invalidation to 1, 10, 100 and 1000 agents that all
// answer at once, against one plain NATS request/reply round trip in the same
// run, on a nats-server started for the run. The agents are four queue
// subscribers on their own connections that answer every agent subject with
// a fixed success. The fan-out runs as the gateway runs it: the inbox pool
// with the gateway's settings, the workers on one I/O thread.
//
// Counters: inbox subscriptions made and ended per invalidation over the
// timed loop (made_on_path: by a reservation that found the pool empty;
// grown: by the background growth step; ended: by the sweep).
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <vector>

#include "invalidation/fan_out.hpp"
#include "messaging/client_opts.hpp"
#include "messaging/nats_wrapper.hpp"
#include "messaging/subject.hpp"
#include "support/nats_server.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using apigw::messaging::NatsWrapper;

constexpr int kResponders = 4;
const std::string kAnswer =
    R"({"agentName":"agent","agentSubject":"agent","domainFound":true,"errors":[{"statusCode":200,"objectsInvalidated":1}]})";

struct Stack {
  apigw::testing::NatsServer server;
  std::unique_ptr<NatsWrapper> gateway;
  std::vector<std::unique_ptr<NatsWrapper>> agents;
  std::vector<natsSubscription*> subs;
  asio::io_context io;
  apigw::messaging::InboxPoolPtr pool;
  apigw::invalidation::BasicInvalidationContext routing;

  static void Answer(natsConnection* nc, natsSubscription*, natsMsg* m, void*) {
    const char* reply = natsMsg_GetReply(m);
    if (reply != nullptr) natsConnection_Publish(nc, reply, kAnswer.data(), static_cast<int>(kAnswer.size()));
    natsMsg_Destroy(m);
  }

  bool Start() {
    if (!server.Started()) return false;
    auto opts = apigw::messaging::ClientOpts(2s, 1s, 20s, "", "", "", "", "bench", false, 2);
    auto g = apigw::messaging::ConnectNats(server.Url(), opts.options);
    if (!g) return false;
    gateway = std::move(*g);
    for (int i = 0; i < kResponders; ++i) {
      auto a = apigw::messaging::ConnectNats(server.Url(), opts.options);
      if (!a) return false;
      natsSubscription* sub = nullptr;
      if (natsConnection_QueueSubscribe(&sub, (*a)->Native(), "v1.agent.*.invalidationbasic.sync", "agents", Answer,
                                        nullptr) != NATS_OK)
        return false;
      // Answering 1000 requests at once must not overflow the pending queue.
      natsSubscription_SetPendingLimits(sub, 1 << 20, -1);
      if (natsConnection_Flush((*a)->Native()) != NATS_OK) return false;
      subs.push_back(sub);
      agents.push_back(std::move(*a));
    }
    // Echo for the plain round trip.
    natsSubscription* echo = nullptr;
    if (natsConnection_Subscribe(&echo, agents[0]->Native(), "bench.echo", Answer, nullptr) != NATS_OK) return false;
    subs.push_back(echo);
    if (natsConnection_Flush(agents[0]->Native()) != NATS_OK) return false;
    auto p = apigw::messaging::NewInboxPool(*gateway, io.get_executor(), {100, 2000, 100, 5s, 60s, 60});
    if (!p) return false;
    pool = *p;
    return true;
  }
};

Stack* Shared() {
  static Stack* stack = [] {
    auto* s = new Stack;
    if (!s->Start()) return static_cast<Stack*>(nullptr);  // left to the process end
    return s;
  }();
  return stack;
}

// Runs `op` to completion on the stack's I/O context (which also serves the
// pool's timers and growth).
template <class T>
T RunOnce(Stack& s, asio::awaitable<T> op) {
  std::optional<T> out;
  asio::co_spawn(s.io, std::move(op), [&](std::exception_ptr, T r) { out = std::move(r); });
  s.io.restart();
  while (!out) s.io.run_one();
  return std::move(*out);
}

void BM_BasicInvalidation(benchmark::State& state) {
  Stack* s = Shared();
  if (s == nullptr) {
    state.SkipWithError("nats-server or connections unavailable");
    return;
  }
  const auto n = static_cast<int>(state.range(0));
  apigw::ds::AgentList agents;
  for (int i = 0; i < n; ++i) agents.push_back({i, "agent" + std::to_string(i), "agent" + std::to_string(i)});
  newBasicInvalidationData(s->routing, {{"example.com", agents}}, agents);
  apigw::ds::RequestParams p;
  p.body = R"({"domain":"example.com","method":"ban","path":"/img/logo.png","attemptTTL":"5s"})";
  const apigw::invalidation::FanOut f{*s->gateway, *s->pool, s->routing};

  // One untimed call lets the pool grow to what this size needs.
  (void)RunOnce(*s, apigw::invalidation::BasicInvalidation(f, p));
  const auto before = s->pool->GetStats();
  for (auto _ : state) {
    auto r = RunOnce(*s, apigw::invalidation::BasicInvalidation(f, p));
    if (r.status != 200 || r.response.responses.size() != static_cast<std::size_t>(n)) {
      state.SkipWithError("an agent did not answer");
      return;
    }
  }
  const auto after = s->pool->GetStats();
  const double calls = static_cast<double>(state.iterations());
  state.counters["made_on_path"] = static_cast<double>(after.madeOnReserve - before.madeOnReserve) / calls;
  state.counters["grown"] =
      static_cast<double>((after.subscribed - after.madeOnReserve) - (before.subscribed - before.madeOnReserve)) /
      calls;
  state.counters["ended"] = static_cast<double>(after.unsubscribed - before.unsubscribed) / calls;
  state.counters["pool_available"] = after.available;
}
BENCHMARK(BM_BasicInvalidation)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2);

void BM_NatsRoundTrip(benchmark::State& state) {
  Stack* s = Shared();
  if (s == nullptr) {
    state.SkipWithError("nats-server or connections unavailable");
    return;
  }
  const apigw::messaging::ReplyAddress replies;
  for (auto _ : state) {
    auto r = RunOnce(*s, s->gateway->RequestMsgOnReplyAsync("bench.echo", kAnswer, replies.Generate("kernos", ""), 5s));
    if (!r) {
      state.SkipWithError(r.error().Message().c_str());
      return;
    }
  }
}
BENCHMARK(BM_NatsRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
