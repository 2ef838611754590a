// The figures of the reply subjects of requests to the core, as /metrics
// shows them: strays by cause, subscribed subjects by state.
#include "gateway/metrics.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <sstream>
#include <string>

#include "messaging/fake_nats.hpp"

namespace apigw::gateway {
namespace {

// The lines of the scrape that belong to the families named, in order.
std::string Lines(const std::string& scrape, std::initializer_list<std::string> families) {
  std::istringstream in(scrape);
  std::string out;
  // A line counts when the family name is followed by a space, as in HELP and TYPE lines, or by a
  // brace, as in labelled samples. Testing that next character keeps out a longer name that merely
  // begins with the family.
  for (std::string line; std::getline(in, line);) {
    for (const std::string& f : families) {
      if (line.find(f + " ") != std::string::npos || line.find(f + "{") != std::string::npos) out += line + "\n";
    }
  }
  return out;
}

TEST(Metrics, ShowsTheReplySubjectsStraysByCauseAndSubjectsByState) {
  messaging::testing::FakeNats nc;
  // The figures all differ, so a value shown under the wrong label fails the comparison. The
  // created figure belongs to neither family checked here.
  nc.replyStats = {
      .inUse = 3, .lingering = 12, .created = 99, .strayDuplicate = 4, .strayAfterTimeout = 5, .strayUnknown = 6};
  // Never run, so handlers queued on it do not execute and the pool stays at its initial size of
  // 2, the "available" figure expected below.
  boost::asio::io_context io;
  auto pool =
      messaging::NewInboxPool(nc, io.get_executor(), {2, 10, 2, std::chrono::minutes(1), std::chrono::minutes(1), 60});
  ASSERT_TRUE(pool);
  Metrics m("7.6.0", "abc");
  // Metrics is given plain pointers; nc and pool are declared before m and so outlive it.
  m.SetSources({.nc = &nc, .pool = pool->get()});
  // The "core" samples come from the connection's replyStats, the "invalidation" samples from the
  // pool.
  EXPECT_EQ(Lines(m.Render(), {"apigw_core_stray_replies_total", "apigw_inbox_pool_inboxes"}),
            "# HELP apigw_core_stray_replies_total Messages that reached a reply subject"
            " no request was waiting on, by what had become of its request.\n"
            "# TYPE apigw_core_stray_replies_total counter\n"
            "apigw_core_stray_replies_total{cause=\"duplicate\"} 4\n"
            "apigw_core_stray_replies_total{cause=\"after_timeout\"} 5\n"
            "apigw_core_stray_replies_total{cause=\"unknown\"} 6\n"
            "# HELP apigw_inbox_pool_inboxes Subscribed reply inboxes, by pool and state.\n"
            "# TYPE apigw_inbox_pool_inboxes gauge\n"
            "apigw_inbox_pool_inboxes{pool=\"core\",state=\"in_use\"} 3\n"
            "apigw_inbox_pool_inboxes{pool=\"core\",state=\"lingering\"} 12\n"
            "apigw_inbox_pool_inboxes{pool=\"invalidation\",state=\"available\"} 2\n"
            "apigw_inbox_pool_inboxes{pool=\"invalidation\",state=\"retiring\"} 0\n"
            "apigw_inbox_pool_inboxes{pool=\"invalidation\",state=\"in_use\"} 0\n");
}

}  // namespace
}  // namespace apigw::gateway
