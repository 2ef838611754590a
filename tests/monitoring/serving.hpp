// A test fixture serving one listener on a loopback port with two threads
// until the test ends, and one-shot requests to it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "http/test_client.hpp"
#include "monitoring/listener.hpp"

namespace apigw::monitoring {

class ServingTest : public ::testing::Test {
 protected:
  // Takes a listener built on io_ that already serves.
  void Start(std::unique_ptr<Listener> listener) {
    listener_ = std::move(listener);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  void TearDown() override {
    if (listener_) listener_->Stop();
    for (auto& t : threads_) t.join();
  }
  unsigned short Port() const { return listener_->LocalEndpoint().port(); }

  http::testing::Reply Do(std::string_view method, std::string_view target, std::string_view body = "") const {
    http::testing::Client c(Port(), "127.0.0.1", std::chrono::seconds(20));
    auto reply = c.Exchange(http::testing::RequestText(method, target, "", body), method == "HEAD");
    return reply ? *reply : http::testing::Reply{};
  }

  boost::asio::io_context io_;
  std::unique_ptr<Listener> listener_;
  std::vector<std::thread> threads_;
};

}  // namespace apigw::monitoring
