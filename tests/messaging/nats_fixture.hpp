// A nats-server per test and a connection to it made the way the gateway
// makes its own (ClientOpts, then ConnectNats).
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log/log.hpp"
#include "messaging/client_opts.hpp"
#include "messaging/nats_wrapper.hpp"
#include "support/nats_server.hpp"
#include "support/wait.hpp"

namespace apigw::messaging::testing {

using namespace std::chrono_literals;

// One loop run by its own thread for the whole test, like a request loop of
// the gateway.
class LoopThread {
 public:
  LoopThread() : work_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~LoopThread() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  boost::asio::io_context& Io() { return io_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

class NatsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    log::SetLogLevel(log::kDebug);
    log::SetHistoryBuffer(500, 4096, log::kDebug);
  }

  void SetUp() override {
    ASSERT_TRUE(server_.Started()) << "nats-server did not start";
    nc_ = Connect(server_.Url());
    ASSERT_NE(nc_, nullptr);
  }

  static std::shared_ptr<NatsWrapper> Connect(const std::string& servers, const std::string& token = "") {
    auto opts = ClientOpts(2s, 50ms, 20s, "", "", "", token, "apigw-test", false, 2);
    EXPECT_FALSE(opts.err.has_value());
    auto nc = ConnectNats(servers, opts.options);
    EXPECT_TRUE(nc.has_value()) << nc.error().Message();
    return nc ? std::shared_ptr<NatsWrapper>(std::move(*nc)) : nullptr;
  }

  // A responder that answers every request with reply(request body). It
  // holds the connection itself, so a late callback never outlives it.
  SubscriptionPtr Responder(const std::string& subject, std::function<std::string(const Msg&)> reply) {
    std::weak_ptr<NatsWrapper> weak = nc_;
    auto sub = nc_->Subscribe(subject, [weak, reply = std::move(reply)](Msg& m) {
      if (auto nc = weak.lock()) (void)nc->PublishBytes(m.reply, "", reply(m));
    });
    EXPECT_TRUE(sub.has_value());
    EXPECT_TRUE(nc_->Flush().has_value());
    return sub ? std::move(*sub) : nullptr;
  }

  // Runs a coroutine to its end on an io_context of its own.
  static void Await(boost::asio::awaitable<void> op) {
    boost::asio::io_context io;
    boost::asio::co_spawn(io, std::move(op), boost::asio::detached);
    io.run();
  }

  // Whether a recent log message contains `text`.
  static bool Logged(const std::string& text) {
    const log::Saved saved = log::GetHistory();
    for (const auto* level : {&saved.errors, &saved.warnings, &saved.infos, &saved.debugs}) {
      if (!*level) continue;
      for (const log::Msg& m : **level) {
        if (m.text.find(text) != std::string::npos) return true;
      }
    }
    return false;
  }

  apigw::testing::NatsServer server_;
  std::shared_ptr<NatsWrapper> nc_;
};

}  // namespace apigw::messaging::testing
