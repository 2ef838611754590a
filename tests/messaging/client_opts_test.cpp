/*
 * Checks the list of client options that ClientOpts builds from plain settings, and the texts of
 * NATS status errors. Lists are compared by option name and position, since the optional steps
 * belong between the name and the fixed tail. A failing call is checked both for its error and for
 * the partial list that comes back with it.
 */
#include "messaging/client_opts.hpp"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace apigw::messaging {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;

std::vector<std::string> Names(const NatsOptions& list) {
  std::vector<std::string> out;
  for (const auto& o : list) out.push_back(o.name);
  return out;
}

// The lists expected from successful calls end with these. An option added without a condition
// belongs here at its exact place, because ElementsAreArray compares position by position.
const std::vector<std::string> kTail = {"max reconnect",     "reconnect wait",      "timeout",
                                        "ping interval",     "max pings out",       "disconnected handler",
                                        "connected handler", "reconnected handler", "closed handler",
                                        "error handler",     "inbox prefix"};

TEST(ClientOpts, FullListInOrder) {
  // The durations are connect timeout, reconnect wait and ping interval, in that order; three
  // different values make a swap show in the checks below.
  auto r = ClientOpts(2s, 1s, 20s, "/ca.pem", "/c.pem", "/k.pem", "tok", "apigw", true, 3);
  ASSERT_FALSE(r.err.has_value());
  std::vector<std::string> want = {"name", "root CAs", "client certificate", "insecure TLS", "token"};
  want.insert(want.end(), kTail.begin(), kTail.end());
  EXPECT_THAT(Names(r.options), ElementsAreArray(want));
  std::map<std::string, std::string> values;
  for (const auto& o : r.options) values[o.name] = o.value;
  EXPECT_EQ(values["reconnect wait"], "1s");
  EXPECT_EQ(values["timeout"], "2s");
  EXPECT_EQ(values["ping interval"], "20s");
  EXPECT_EQ(values["max pings out"], "3");
  EXPECT_EQ(values["max reconnect"], "-1");
  EXPECT_EQ(values["inbox prefix"], "_INBOX.controller");
  EXPECT_EQ(values["token"], "[hidden]");  // never the token itself
}

TEST(ClientOpts, ClientName) {
  char host[256] = {0};
  // One byte is held back from gethostname, so the zero fill still ends a host name that gets cut
  // off.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  auto r = ClientOpts(2s, 1s, 20s, "", "", "", "", "apigw", false, 2);
  EXPECT_EQ(r.name, std::string("apigw-") + host + "-" + std::to_string(getpid()));
  EXPECT_EQ(r.options.front().value, r.name);
}

TEST(ClientOpts, OptionalStepsOnlyWhenSet) {
  // One of certificate and key alone makes no client-certificate step.
  for (auto [cert, key] : {std::pair{"/c.pem", ""}, std::pair{"", "/k.pem"}}) {
    auto r = ClientOpts(2s, 1s, 20s, "", cert, key, "", "apigw", false, 2);
    ASSERT_FALSE(r.err.has_value());
    std::vector<std::string> want = {"name"};
    want.insert(want.end(), kTail.begin(), kTail.end());
    EXPECT_THAT(Names(r.options), ElementsAreArray(want));
  }
}

TEST(ClientOpts, ZeroDurationsCheckedInOrder) {
  struct Case {
    // The reconnect wait is checked first, then the ping interval, then the timeout: with 0s, 1s,
    // 0s the ping message wins although the timeout is zero too.
    Duration timeout, reconnect, ping;
    std::string want;
  } cases[] = {
      {0s, 0s, 0s, "time between reconnects cannot be 0"}, {2s, 0s, 0s, "time between reconnects cannot be 0"},
      {2s, 1s, 0s, "ping interval cannot be 0"},           {0s, 1s, 0s, "ping interval cannot be 0"},
      {0s, 1s, 20s, "connect timeout cannot be 0"},
  };
  for (const auto& c : cases) {
    auto r = ClientOpts(c.timeout, c.reconnect, c.ping, "", "", "", "tok", "apigw", true, 2);
    ASSERT_TRUE(r.err.has_value()) << c.want;
    EXPECT_EQ(r.err->Message(), c.want);
    // The list built before the checks comes back with the error.
    EXPECT_THAT(Names(r.options), ElementsAreArray({"name", "insecure TLS", "token"}));
  }
}

TEST(NatsStatusError, Texts) {
  EXPECT_EQ(NatsStatusError(NATS_TIMEOUT).Message(), "nats: timeout");
  // The kind lets callers recognise a timeout without comparing the text.
  EXPECT_TRUE(NatsStatusError(NATS_TIMEOUT).Is(ErrorKind::timeout));
  EXPECT_EQ(NatsStatusError(NATS_CONNECTION_CLOSED).Message(), "nats: connection closed");
  EXPECT_EQ(NatsStatusError(NATS_SLOW_CONSUMER).Message(), "nats: slow consumer, messages dropped");
}

}  // namespace
}  // namespace apigw::messaging
