// apigw-debug end to end: a stand-in gateway announces itself in the ping and
// answers its debug subject; every run of the tool, its standard output a
// file, ends with status 0 and the whole report in that file.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "integration/process.hpp"
#include "messaging/nats_wrapper.hpp"
#include "support/nats_server.hpp"

namespace apigw::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kId = "DebugToolTestGateway01";  // 22 characters, like a NUID

TEST(ApigwDebug, EveryRunEndsCleanlyWithTheWholeReportInItsOutputFile) {
  NatsServer nats;
  ASSERT_TRUE(nats.Started());
  auto nc = messaging::ConnectNats(nats.Url(), {});
  ASSERT_TRUE(nc.has_value());
  // Larger than any stdio buffer: a report cut short or never flushed shows.
  std::string report = R"({"version":"7.6.0","filler":")";
  report.append(200'000, 'x');
  report += R"("})";
  auto debug = (*nc)->Subscribe(std::string("v1.apigw.") + kId + ".debug",
                                [&](messaging::Msg& m) { (void)(*nc)->PublishBytes(m.reply, "", report); });
  ASSERT_TRUE(debug.has_value());
  std::atomic<bool> stop{false};
  std::thread pinger([&] {
    const std::string ping = std::string(R"({"Component":"api-gw","ComponentID":")") + kId + R"("})";
    while (!stop) {
      (void)(*nc)->PublishBytes("v1.ping.ping", "", ping);
      std::this_thread::sleep_for(20ms);
    }
  });
  ASSERT_TRUE((*nc)->Flush().has_value());

  int failures = 0;
  for (int run = 0; run < 24; ++run) {
    // Half the runs learn the id from a ping, half are given it.
    std::vector<std::string> args{"-nats-server=" + nats.Url()};
    if (run % 2 == 1) args.push_back(std::string("-id=") + kId);
    const ProcessResult r = RunProcess(APIGW_DEBUG_BINARY, args, {}, 30s);
    const bool ok = r.exitStatus == 0 && r.out == report + "\n" && r.err.empty();
    EXPECT_TRUE(ok) << "run " << run << ": status " << r.exitStatus << ", " << r.out.size() << " bytes out of "
                    << report.size() + 1 << ", standard error: " << r.err.substr(0, 2000);
    failures += ok ? 0 : 1;
  }
  EXPECT_EQ(failures, 0);
  stop = true;
  pinger.join();
}

}  // namespace
}  // namespace apigw::testing
