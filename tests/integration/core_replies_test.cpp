// The gateway's reply subjects for the core are reused from request to
// request. A core that answers twice, answers after the gateway gave up, or
// answers again later on the same subject must never make one client's call
// return another client's data.
#include <gmock/gmock.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>

#include <atomic>
#include <mutex>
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

// Sends replies for the core after a delay, on a connection of its own.
class LateSender {
 public:
  explicit LateSender(const std::string& url) : work_(asio::make_work_guard(io_)) {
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
      if (!ec && nc_) (void)nc_->PublishBytes(reply, "", body);
    });
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::unique_ptr<messaging::NatsWrapper> nc_;
  std::thread thread_;
};

// The n a call asked with (query parameter "n"), from a request map.
int AskedFor(const bj::value& map) { return std::stoi(std::string(map.at("query").at("n").as_string())); }

TEST(CoreReplies, AMisbehavingCoreNeverAnswersAnotherClient) {
  NatsServer nats;
  ASSERT_TRUE(nats.Started());
  LateSender sender(nats.Url());
  FakeCore core(nats.Url());
  core.AddSession("admin");
  // Every answer takes 40 ms, so that the gateway's reply subjects spend
  // much of their time waiting. Every 7th call is answered twice, 20 ms
  // apart; every 11th after the gateway's timeout of 1 s, and again later.
  core.On("v1.kernos.account.all", [&](const messaging::Msg& m) -> std::optional<std::string> {
    const int n = AskedFor(bj::parse(m.Data));
    const std::string body = "{\"RespData\":" + m.Data + "}";
    if (n % 11 == 0) {
      sender.Send(m.Reply, body, 1500ms);
      sender.Send(m.Reply, body, 2500ms);
    } else {
      sender.Send(m.Reply, body, 40ms);
      if (n % 7 == 0) sender.Send(m.Reply, body, 60ms);
    }
    return std::nullopt;
  });

  std::mutex mu;
  std::string ping;
  auto watcher = messaging::ConnectNats(nats.Url(), {});
  ASSERT_TRUE(watcher.has_value());
  auto pings = (*watcher)->Subscribe("v1.ping.ping", [&](messaging::Msg& m) {
    std::lock_guard lock(mu);
    ping = m.Data;
  });
  ASSERT_TRUE(pings.has_value());

  const int port = FreeLoopbackPort();
  Background gw(GatewayBinary(),
                {"-nats-server=" + nats.Url(), "-http-host=127.0.0.1", "-http-port=" + std::to_string(port),
                 "-nats-timeout=1s", "-log=warning"},
                {});
  const std::string token = core.AccessToken("admin");
  auto call = [&](int n) {
    return HttpDo(port, "GET", "/api/v1/accounts?n=" + std::to_string(n), {{"Authorization", "Bearer " + token}});
  };
  ASSERT_TRUE(WaitFor([&] { return call(1).status == 200; }, 20s)) << gw.Out() << gw.Err();

  constexpr int kClients = 8, kEach = 40;
  std::atomic<int> answered{0}, timedOut{0}, wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kEach; ++i) {
        const int n = 1000 * (c + 1) + i;
        const HttpReply r = call(n);
        boost::system::error_code ec;
        const bj::value v = bj::parse(r.body, ec);
        if (r.status == 200 && !ec && AskedFor(v) == n) {
          ++answered;
        } else if (r.status == 500 && r.body.find("timeout waiting for reply on subject _INBOX.controller.") !=
                                           std::string::npos) {
          ++timedOut;
        } else {
          ++wrong;
          ADD_FAILURE() << "call " << n << " got " << r.status << " " << r.body;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(wrong.load(), 0);
  int late = 0;
  for (int c = 0; c < kClients; ++c)
    for (int i = 0; i < kEach; ++i) late += (1000 * (c + 1) + i) % 11 == 0;
  EXPECT_EQ(timedOut.load(), late);
  EXPECT_EQ(answered.load(), kClients * kEach - late);

  // What is still planned arrives, then the gateway reports its reply subjects.
  std::this_thread::sleep_for(2600ms);
  std::string id;
  {
    std::lock_guard lock(mu);
    ASSERT_FALSE(ping.empty());
    id = std::string(bj::parse(ping).at("ComponentID").as_string());
  }
  auto report = (*watcher)->RequestMsg("v1.apigw." + id + ".debug", "tester", (*watcher)->NewRespInbox(), 10s);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  const bj::object pool = bj::parse(report->Data).at("natsReplyPool").as_object();
  EXPECT_GE(pool.at("retiredTimeout").to_number<int>(), late);
  EXPECT_GE(pool.at("retiredDuplicate").to_number<int>(), 1);
  EXPECT_GT(pool.at("reused").to_number<int>(), pool.at("created").to_number<int>());
  EXPECT_EQ(pool.at("inUse").to_number<int>(), 0);
  EXPECT_EQ(pool.at("fallbacks").to_number<int>(), 0);
}

}  // namespace
}  // namespace apigw::testing
