// A connection served by an Asio loop instead of the library's reader
// thread: requests awaited on that very loop, messages far larger than one
// read, reconnection, TLS, and closing while the loop keeps running.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "messaging/subject.hpp"
#include "nats_fixture.hpp"

namespace apigw::messaging::testing {
namespace {

namespace asio = boost::asio;
using apigw::testing::WaitFor;

class EventLoopTest : public NatsTest {
 protected:
  std::shared_ptr<NatsWrapper> ConnectOnLoop(const std::string& url, const std::string& ca = "") {
    auto opts = ClientOpts(2s, 50ms, 20s, ca, "", "", "", "apigw-test", false, 2);
    EXPECT_FALSE(opts.err.has_value());
    auto nc = ConnectNats(url, opts.options, &loop_.Io());
    EXPECT_TRUE(nc.has_value()) << nc.error().Message();
    return nc ? std::shared_ptr<NatsWrapper>(std::move(*nc)) : nullptr;
  }

  // Sends `count` requests from coroutines on the connection's own loop and
  // waits until every one has its reply; returns how many got the echo.
  int EchoOnTheLoop(NatsWrapper& nc, const std::string& subject, int count, const std::string& body) {
    // Shared with the coroutines: after a time-out they still run.
    struct Tally {
      std::atomic<int> ok{0}, done{0};
    };
    auto tally = std::make_shared<Tally>();
    for (int i = 0; i < count; ++i) {
      asio::co_spawn(
          loop_.Io(),
          [&nc, tally, subject, data = body + std::to_string(i)]() -> asio::awaitable<void> {
            auto op = nc.RequestMsgOnReplyAsync(subject, data, ReplyAddress{}.Generate("kernos", ""), 10s);
            auto r = co_await std::move(op);
            if (r && r->data == data) ++tally->ok;
            ++tally->done;
          },
          asio::detached);
    }
    EXPECT_TRUE(WaitFor([&] { return tally->done == count; }, 30s));
    return tally->ok;
  }

  LoopThread loop_;
};

TEST_F(EventLoopTest, RequestsAwaitedOnTheServingLoop) {
  auto echo = Responder("svc.echo", [](const Msg& m) { return m.data; });
  auto nc = ConnectOnLoop(server_.Url());
  ASSERT_NE(nc, nullptr);
  EXPECT_EQ(EchoOnTheLoop(*nc, "svc.echo", 200, "r"), 200);
}

// The loop waits for edges: bytes left in the socket after one read would
// never be read unless the loop goes on reading by itself.
TEST_F(EventLoopTest, MessagesMuchLargerThanOneRead) {
  auto nc = ConnectOnLoop(server_.Url());
  ASSERT_NE(nc, nullptr);
  std::atomic<int> whole{0};
  // Just under the server's default payload limit of 1 MiB; one read is 32 KiB.
  const std::string big(1'000'000, 'x');
  auto sub = nc->Subscribe("big", [&](Msg& m) {
    if (m.data == big) ++whole;
  });
  ASSERT_TRUE(sub.has_value());
  ASSERT_TRUE(nc->Flush().has_value());
  // The loop is kept busy while the messages arrive, so that they wait in
  // the socket and its first read finds far more than it takes.
  std::atomic<bool> held{false};
  asio::post(loop_.Io(), [&] {
    held = true;
    std::this_thread::sleep_for(500ms);
  });
  ASSERT_TRUE(WaitFor([&] { return held.load(); }, 5s));
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(nc_->PublishBytes("big", "", big).has_value());
  ASSERT_TRUE(nc_->Flush().has_value());
  EXPECT_TRUE(WaitFor([&] { return whole == 8; }, 10s)) << whole;

  auto echo = Responder("svc.echo", [](const Msg& m) { return m.data; });
  EXPECT_EQ(EchoOnTheLoop(*nc, "svc.echo", 4, std::string(900'000, 'y')), 4);
}

TEST_F(EventLoopTest, ServesAgainAfterTheServerRestarts) {
  auto nc = ConnectOnLoop(server_.Url());
  ASSERT_NE(nc, nullptr);
  std::atomic<int> got{0};
  auto sub = nc->Subscribe("after.restart", [&](Msg&) { ++got; });
  ASSERT_TRUE(sub.has_value());
  ASSERT_TRUE(nc->Flush().has_value());

  server_.Stop();
  EXPECT_TRUE(WaitFor([&] { return !nc->IsConnected(); }, 5s));
  ASSERT_TRUE(server_.Restart());
  ASSERT_TRUE(WaitFor([&] { return nc->IsConnected(); }, 10s));

  // The fixture's own connection comes back too; the subscription was made
  // again on the new server through the loop.
  ASSERT_TRUE(WaitFor([&] { return nc_->IsConnected(); }, 10s));
  EXPECT_TRUE(WaitFor(
      [&] {
        (void)nc_->PublishBytes("after.restart", "", "1");
        return got > 0;
      },
      10s));
  auto echo = Responder("svc.echo", [](const Msg& m) { return m.data; });
  EXPECT_EQ(EchoOnTheLoop(*nc, "svc.echo", 50, "r"), 50);
}

TEST_F(EventLoopTest, ClosedWhileTheLoopRuns) {
  for (int i = 0; i < 5; ++i) {
    auto nc = ConnectOnLoop(server_.Url());
    ASSERT_NE(nc, nullptr);
    auto echo = Responder("svc.echo", [](const Msg& m) { return m.data; });
    EXPECT_EQ(EchoOnTheLoop(*nc, "svc.echo", 20, "r"), 20);
    nc->Close();
    EXPECT_FALSE(nc->IsConnected());
  }
  // The loop is still alive and serves a new connection.
  auto nc = ConnectOnLoop(server_.Url());
  ASSERT_NE(nc, nullptr);
  auto echo = Responder("svc.echo", [](const Msg& m) { return m.data; });
  EXPECT_EQ(EchoOnTheLoop(*nc, "svc.echo", 20, "r"), 20);
}

TEST_F(EventLoopTest, TLS) {
  const auto dir = std::filesystem::temp_directory_path() / ("apigw-evl-tls-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string d = dir.string();
  const std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
      "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
      d + "/key.pem -out " + d + "/cert.pem >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "openssl could not make a test certificate";
  apigw::testing::NatsServer tls({"--tls", "--tlscert", d + "/cert.pem", "--tlskey", d + "/key.pem"});
  ASSERT_TRUE(tls.Started());
  auto responder = ConnectOnLoop(tls.Url(), d + "/cert.pem");
  auto nc = ConnectOnLoop(tls.Url(), d + "/cert.pem");
  std::filesystem::remove_all(dir);
  ASSERT_NE(responder, nullptr);
  ASSERT_NE(nc, nullptr);
  auto echo = responder->Subscribe("svc.echo", [&](Msg& m) { (void)responder->PublishBytes(m.reply, "", m.data); });
  ASSERT_TRUE(echo.has_value());
  ASSERT_TRUE(responder->Flush().has_value());
  EXPECT_EQ(EchoOnTheLoop(*nc, "svc.echo", 64, "r"), 64);
  EXPECT_EQ(EchoOnTheLoop(*nc, "svc.echo", 3, std::string(900'000, 'z')), 3);
  // Many messages of several TLS records each: the loop is woken for bytes
  // an earlier read already took, and the library must not be asked to read
  // then (over TLS it would wait on the socket, holding the loop that serves
  // the responder too).
  for (int round = 0; round < 8; ++round) EXPECT_EQ(EchoOnTheLoop(*nc, "svc.echo", 32, std::string(100'000, 'y')), 32);
}

}  // namespace
}  // namespace apigw::messaging::testing
