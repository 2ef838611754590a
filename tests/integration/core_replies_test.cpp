// Two gateways on one NATS, a core that answers twice (the copy right behind
// the answer or up to 1.8 s later) or only after the gateway's timeout, and a
// peer that sends junk to reply subjects it saw earlier: no client ever gets
// another client's data or the junk, and the gateways count what reached
// their reply subjects with no request waiting, in /metrics and in the debug
// report. Both gateway builds: NATS served by a request loop, and by the
// client library's threads.
#include <gmock/gmock.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>

#include <atomic>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "integration/fake_core.hpp"
#include "integration/gateway_binary.hpp"
#include "integration/http_client.hpp"
#include "integration/process.hpp"
#include "support/nats_server.hpp"
#include "support/wait.hpp"

namespace apigw::testing {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace bj = boost::json;

// Sends replies for the core after a delay, on a connection of its own; each
// sent one is flushed to the server before `sent` hears of its subject.
class LateSender {
 public:
  explicit LateSender(const std::string& url, std::function<void(const std::string&)> sent = {})
      : sent_(std::move(sent)), work_(asio::make_work_guard(io_)) {
    auto nc = messaging::ConnectNats(url, {});
    EXPECT_TRUE(nc.has_value());
    if (nc) nc_ = std::move(*nc);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LateSender() {
    work_.reset();  // what is planned still goes out
    thread_.join();
  }
  void Send(const std::string& reply, const std::string& body, Duration after) {
    auto timer = std::make_shared<asio::steady_timer>(io_, after);
    timer->async_wait([this, timer, reply, body](boost::system::error_code ec) {
      if (ec || !nc_) return;
      (void)nc_->PublishBytes(reply, "", body);
      if (sent_ && nc_->Flush()) sent_(reply);
    });
  }

 private:
  std::function<void(const std::string&)> sent_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::unique_ptr<messaging::NatsWrapper> nc_;
  std::thread thread_;
};

// The n a call asked with (query parameter "n"), from a request map.
int AskedFor(const bj::value& map) { return std::stoi(std::string(map.at("query").at("n").as_string())); }

// One gateway with its management interface.
struct Gateway {
  Gateway(const std::string& binary, const std::string& nats)
      : port(FreeLoopbackPort()),
        mgmt(FreeLoopbackPort()),
        process(binary,
                {"-nats-server=" + nats, "-http-host=127.0.0.1", "-http-port=" + std::to_string(port), "-enable-mgmt",
                 "-mgmt-host=127.0.0.1", "-mgmt-port=" + std::to_string(mgmt), "-nats-timeout=1s", "-log=warning"},
                {}) {}

  // Whether a call with the token is answered, within 20 s of the start.
  bool Serving(const std::string& token) {
    return WaitFor(
        [&] {
          return HttpDo(port, "GET", "/api/v1/accounts?n=1", {{"Authorization", "Bearer " + token}}).status == 200;
        },
        20s);
  }

  // A series' value in /metrics, -1 when it is not there.
  double Metric(const std::string& series) {
    const HttpReply r = HttpDo(mgmt, "GET", "/metrics");
    std::istringstream lines(r.body);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(series + " ")) return std::stod(line.substr(series.size() + 1));
    }
    return -1;
  }

  int port;
  int mgmt;
  Background process;
};

// Every call of a batch names its own n; the answers the gateways relay are
// compared with it.
struct Tally {
  std::atomic<int> answered{0}, timedOut{0}, wrong{0};
};

void Call(Gateway& gw, const std::string& token, int n, bool mayTimeOut, Tally& t) {
  const HttpReply r =
      HttpDo(gw.port, "GET", "/api/v1/accounts?n=" + std::to_string(n), {{"Authorization", "Bearer " + token}});
  boost::system::error_code ec;
  const bj::value v = bj::parse(r.body, ec);
  if (r.status == 200 && !ec && v.is_object() && v.as_object().contains("query") && AskedFor(v) == n) {
    ++t.answered;
  } else if (mayTimeOut && r.status == 500 &&
             r.body.find("timeout waiting for reply on subject _INBOX.controller.") != std::string::npos) {
    ++t.timedOut;
  } else {
    ++t.wrong;
    ADD_FAILURE() << "call " << n << " got " << r.status << " " << r.body;
  }
}

class CoreReplies : public ::testing::TestWithParam<bool> {
 protected:
  std::string Binary() const { return GetParam() ? LibraryThreadsGatewayBinary() : GatewayBinary(); }

  // Runs kClients clients, each calling both gateways in turn with its own ns.
  void Load(Gateway& a, Gateway& b, const std::string& token, const std::function<bool(int)>& mayTimeOut, Tally& t) {
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        for (int i = 0; i < kEach; ++i) {
          const int n = 1000 * (c + 1) + i;
          Call(i % 2 == 0 ? a : b, token, n, mayTimeOut(n), t);
        }
      });
    }
    for (auto& th : clients) th.join();
  }

  static constexpr int kClients = 8, kEach = 30;
};

TEST_P(CoreReplies, CopiesAndLateAnswersNeverReachAnotherClientAndAreCounted) {
  NatsServer nats;
  ASSERT_TRUE(nats.Started());
  LateSender sender(nats.Url());
  FakeCore core(nats.Url());
  core.AddSession("admin");
  // Each answer takes 10–40 ms. Every 13th is sent only after the gateway's
  // timeout of 1 s; the others are all sent twice, the copy 0–150 ms or
  // 0.3–1.8 s after the answer.
  std::atomic<int> copies{0}, late{0};
  core.On("v1.kernos.account.all", [&](const messaging::Msg& m) -> std::optional<std::string> {
    const int n = AskedFor(bj::parse(m.data));
    const std::string body = "{\"RespData\":" + m.data + "}";
    if (n % 13 == 0) {
      ++late;
      sender.Send(m.reply, body, 1300ms);
      return std::nullopt;
    }
    const auto answer = std::chrono::milliseconds(10 + n % 31);
    sender.Send(m.reply, body, answer);
    const auto copy = std::chrono::milliseconds(n % 2 == 0 ? n * 7 % 151 : 300 + n * 37 % 1500);
    sender.Send(m.reply, body, answer + copy);
    ++copies;
    return std::nullopt;
  });

  Gateway a(Binary(), nats.Url()), b(Binary(), nats.Url());
  const std::string token = core.AccessToken("admin");
  for (Gateway* g : {&a, &b}) ASSERT_TRUE(g->Serving(token)) << g->process.Out() << g->process.Err();
  const int warmCopies = copies.load();  // n=1: answered and copied once per gateway

  Tally t;
  Load(
      a, b, token, [](int n) { return n % 13 == 0; }, t);
  EXPECT_EQ(t.wrong.load(), 0);
  EXPECT_EQ(t.timedOut.load(), late.load());
  EXPECT_EQ(t.answered.load(), kClients * kEach - late.load());

  // Every copy and late answer reaches a subject that lingers after its request.
  const double wantDuplicates = copies.load(), wantLate = late.load();
  ASSERT_GE(wantDuplicates, warmCopies + 100);
  auto sum = [&](const std::string& series) { return a.Metric(series) + b.Metric(series); };
  EXPECT_TRUE(
      WaitFor([&] { return sum(R"(apigw_core_stray_replies_total{cause="duplicate"})") == wantDuplicates; }, 5s));
  EXPECT_EQ(sum(R"(apigw_core_stray_replies_total{cause="duplicate"})"), wantDuplicates)
      << HttpDo(a.mgmt, "GET", "/metrics").body;
  EXPECT_EQ(sum(R"(apigw_core_stray_replies_total{cause="after_timeout"})"), wantLate);
  EXPECT_EQ(sum(R"(apigw_core_stray_replies_total{cause="unknown"})"), 0);
  EXPECT_THAT(a.process.Out() + b.process.Out(),
              ::testing::HasSubstr("messages reached reply subjects no request was waiting on"));
}

TEST_P(CoreReplies, JunkOnSubjectsSeenEarlierAnswersNobody) {
  NatsServer nats;
  ASSERT_TRUE(nats.Started());
  struct Seen {
    std::mutex mu;
    std::vector<std::string> subjects;
  };
  auto seen = std::make_shared<Seen>();
  // Answered in 30 ms, so that requests spend their time waiting; only once
  // the answer is past the server does the junk sender know its subject.
  LateSender sender(nats.Url(), [seen](const std::string& reply) {
    std::lock_guard lock(seen->mu);
    seen->subjects.push_back(reply);
  });
  FakeCore core(nats.Url());
  core.AddSession("admin");
  core.On("v1.kernos.account.all", [&](const messaging::Msg& m) -> std::optional<std::string> {
    sender.Send(m.reply, "{\"RespData\":" + m.data + "}", 30ms);
    return std::nullopt;
  });

  Gateway a(Binary(), nats.Url()), b(Binary(), nats.Url());
  const std::string token = core.AccessToken("admin");
  for (Gateway* g : {&a, &b}) ASSERT_TRUE(g->Serving(token)) << g->process.Out() << g->process.Err();

  auto junkNc = messaging::ConnectNats(nats.Url(), {});
  ASSERT_TRUE(junkNc.has_value());
  std::atomic<bool> stop{false};
  std::atomic<int> junkSent{0};
  std::thread junk([&] {
    unsigned pick = 7;
    while (!stop) {
      std::string to;
      {
        std::lock_guard lock(seen->mu);
        const std::size_t n = std::min<std::size_t>(seen->subjects.size(), 5000);
        if (n > 0) to = seen->subjects[seen->subjects.size() - 1 - (pick = pick * 1103515245u + 12345u) % n];
      }
      if (!to.empty() && (*junkNc)->PublishBytes(to, "", R"({"RespData":{"n":"JUNK"}})")) ++junkSent;
      // Sparse: a subject must be able to serve again before junk finds it.
      std::this_thread::sleep_for(3ms);
    }
  });
  Tally t;
  Load(
      a, b, token, [](int) { return false; }, t);
  stop = true;
  junk.join();
  EXPECT_EQ(t.wrong.load(), 0);
  EXPECT_EQ(t.answered.load(), kClients * kEach);
  EXPECT_GT(junkSent.load(), 200);
}

INSTANTIATE_TEST_SUITE_P(Builds, CoreReplies, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "LibraryThreads" : "Loop"; });

}  // namespace
}  // namespace apigw::testing
