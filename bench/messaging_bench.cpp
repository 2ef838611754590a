// Request/reply round trips through NatsWrapper against a trivial responder
// (a plain libnats subscription on its own connection that echoes the body),
// on a nats-server started for the run. The awaitable form keeps 64 requests
// in flight on one connection and one I/O thread; the blocking form runs one
// at a time for comparison. items_per_second is requests per second.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>

#include "messaging/client_opts.hpp"
#include "messaging/nats_wrapper.hpp"
#include "messaging/subject.hpp"
#include "support/nats_server.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using apigw::messaging::NatsWrapper;

// A request parameter map of a typical size.
const std::string kBody =
    R"({"apiVersion":"v1","clientIP":"192.0.2.10","domainID":"8f14e45f","limit":"100","offset":"0",)"
    R"("orgID":"42","traceId":"5kCNpYDSw3lMbgdkRIvp8X","userID":"17","userName":"operator@example.com"})";

struct Stack {
  apigw::testing::NatsServer server;
  std::unique_ptr<NatsWrapper> client;
  std::unique_ptr<NatsWrapper> responder;
  natsSubscription* echo = nullptr;

  static void Echo(natsConnection* nc, natsSubscription*, natsMsg* m, void*) {
    natsConnection_Publish(nc, natsMsg_GetReply(m), natsMsg_GetData(m), natsMsg_GetDataLength(m));
    natsMsg_Destroy(m);
  }

  bool Start() {
    if (!server.Started()) return false;
    auto opts = apigw::messaging::ClientOpts(2s, 1s, 20s, "", "", "", "", "bench", false, 2);
    auto c = apigw::messaging::ConnectNats(server.Url(), opts.options);
    auto r = apigw::messaging::ConnectNats(server.Url(), opts.options);
    if (!c || !r) return false;
    client = std::move(*c);
    responder = std::move(*r);
    if (natsConnection_Subscribe(&echo, responder->Native(), "bench.echo", Echo, nullptr) != NATS_OK) return false;
    return natsConnection_Flush(responder->Native()) == NATS_OK;
  }

  ~Stack() {
    if (echo != nullptr) natsSubscription_Destroy(echo);
  }
};

// Started once for all benchmarks; nullptr when it could not be.
Stack* Shared() {
  static Stack* stack = [] {
    auto* s = new Stack;
    if (!s->Start()) {
      delete s;
      return static_cast<Stack*>(nullptr);
    }
    return s;
  }();
  return stack;
}

void BM_AwaitableRequest64InFlight(benchmark::State& state) {
  if (Shared() == nullptr) {
    state.SkipWithError("nats-server or connection unavailable");
    return;
  }
  NatsWrapper& nc = *Shared()->client;
  constexpr int kInFlight = 64;
  constexpr int kPerWorker = 100;
  const apigw::messaging::ReplyAddress replies;
  std::atomic<long> failures{0};
  for (auto _ : state) {
    asio::io_context io(1);
    for (int w = 0; w < kInFlight; ++w) {
      asio::co_spawn(
          io,
          [&]() -> asio::awaitable<void> {
            for (int i = 0; i < kPerWorker; ++i) {
              auto op = nc.RequestMsgOnReplyAsync("bench.echo", kBody, replies.Generate("kernos", ""), 5s);
              auto r = co_await std::move(op);
              if (!r || r->data.size() != kBody.size()) ++failures;
            }
          },
          asio::detached);
    }
    io.run();
  }
  if (failures > 0) state.SkipWithError("some requests failed");
  state.SetItemsProcessed(state.iterations() * kInFlight * kPerWorker);
}
BENCHMARK(BM_AwaitableRequest64InFlight)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_BlockingRequestOneAtATime(benchmark::State& state) {
  if (Shared() == nullptr) {
    state.SkipWithError("nats-server or connection unavailable");
    return;
  }
  NatsWrapper& nc = *Shared()->client;
  const apigw::messaging::ReplyAddress replies;
  for (auto _ : state) {
    auto r = nc.RequestMsg("bench.echo", kBody, replies.Generate("kernos", ""), 5s);
    if (!r) {
      state.SkipWithError(r.error().Message().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlockingRequestOneAtATime)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
