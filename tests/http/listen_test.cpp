#include <gtest/gtest.h>

#include <regex>

#include <boost/asio/io_context.hpp>

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/server.hpp"
#include "server_fixture.hpp"
#include "test_client.hpp"

namespace apigw::http {
namespace {

using testing::Client;
using testing::RequestText;
using testing::RunningServer;

// Answers with the caller's address as the server reports it.
boost::asio::awaitable<void> RemoteAddr(Request& req, Response& res) {
  res.SetBody(std::string(req.RemoteAddr()));
  co_return;
}

TEST(Listen, ErrorsNameTheAddressAndTheFailingStep) {
  RunningServer first(RemoteAddr, {});
  ASSERT_TRUE(first.listened());
  boost::asio::io_context io;
  Server second(io, RemoteAddr, {});
  auto taken = second.Listen("127.0.0.1", first.port());
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(),
            "listen tcp 127.0.0.1:" + std::to_string(first.port()) + ": bind: address already in use");

  Server third(io, RemoteAddr, {});
  auto unknown = third.Listen("no-such-host.invalid", 0);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "listen tcp: lookup no-such-host.invalid: no such host");

  Server fourth(io, RemoteAddr, {});
  auto bad_port = fourth.Listen("127.0.0.1", 70000);
  ASSERT_FALSE(bad_port);
  EXPECT_EQ(bad_port.error().message(), "listen tcp: address 70000: invalid port");
}

TEST(Listen, RemoteAddressTextPerFamily) {
  struct Case {
    std::string_view listen_host, client_host, want;  // want: a regex
  };
  const Case cases[] = {
      {"localhost", "127.0.0.1", "127\\.0\\.0\\.1:[0-9]+"},
      // every address of both families; IPv4 callers still read as IPv4
      {"0.0.0.0", "127.0.0.1", "127\\.0\\.0\\.1:[0-9]+"},
      {"", "::1", "\\[::1\\]:[0-9]+"},
      {"::1", "::1", "\\[::1\\]:[0-9]+"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.listen_host));
    RunningServer s(RemoteAddr, {}, k.listen_host);
    ASSERT_TRUE(s.listened()) << s.listened().error().message();
    Client c(s.port(), k.client_host);
    ASSERT_TRUE(c.connected());
    auto r = c.Exchange(RequestText("GET", "/"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(std::regex_match(r->body, std::regex(std::string(k.want)))) << r->body;
  }
}

}  // namespace
}  // namespace apigw::http
