// SIGHUP to the root supervisor: a new copy takes over the listening
// sockets under load without a refused connection, a failed request or a
// reply meant for another; a reload that cannot work changes nothing; a
// binary replaced on disk serves after the reload.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "integration/fake_core.hpp"
#include "integration/gateway_binary.hpp"
#include "integration/http_client.hpp"
#include "integration/process.hpp"
#include "integration/tls_files.hpp"
#include "support/nats_server.hpp"
#include "support/wait.hpp"

namespace apigw::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAccount = "apigw-test";

int Child(int pid) {
  return std::atoi(ReadText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children").c_str());
}

// What one client saw.
struct Tally {
  std::atomic<int> ok{0}, failed{0}, wrong{0};
  std::mutex mu;
  std::vector<std::string> failures;  // the first few
  void Fail(const std::string& why) {
    ++failed;
    std::lock_guard lock(mu);
    if (failures.size() < 5) failures.push_back(why);
  }
};

class Reload : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the supervisor exists only when started as root";
    ASSERT_TRUE(nats_.Started());
    const std::string ensure = std::string("for i in 1 2 3 4 5; do getent passwd ") + kAccount +
                               " >/dev/null && exit 0; useradd --system --no-create-home --shell /usr/sbin/nologin "
                               "--user-group " +
                               kAccount + " 2>/dev/null; sleep 0.2; done; exit 1";
    ASSERT_EQ(std::system(ensure.c_str()), 0);
    // The copies read the files again under their own account.
    std::filesystem::permissions(dir_.Path(), std::filesystem::perms(0755));
    core_.AddSession("s");
    // Every reply names the request it answers.
    core_.On("v1.kernos.account.all", [](const messaging::Msg& m) -> std::optional<std::string> {
      const auto map = boost::json::parse(m.data).as_object();
      const auto& n = map.at("query").as_object().at("n").as_string();
      return R"({"RespData":{"n":")" + std::string(n) + R"("}})";
    });
    WriteConfig("");
  }

  // The API port comes from the file, so that a reload can be asked to change it.
  void WriteConfig(const std::string& extra, int port = 0) {
    std::ofstream(dir_.Path() + "/apigw.conf") << "[api-gw]\nhttp-port = " << (port ? port : http_) << "\n" << extra;
    chmod((dir_.Path() + "/apigw.conf").c_str(), 0644);
  }

  std::vector<std::string> Args() {
    std::vector<std::string> a = {"-config=" + dir_.Path() + "/apigw.conf",
                                  "-nats-server=" + nats_.Url(),
                                  "-http-host=127.0.0.1",
                                  "-enable-mgmt",
                                  "-mgmt-host=127.0.0.1",
                                  "-mgmt-port=" + std::to_string(mgmt_),
                                  "-pprof=127.0.0.1:" + std::to_string(pprof_),
                                  std::string("-user=") + kAccount,
                                  std::string("-group=") + kAccount,
                                  "-log=info",
                                  "-log-timestamp=false"};
    if (GetParam() == Transport::kTls) {
      const SelfSignedFiles files = WriteSelfSigned(dir_.Path());
      EXPECT_EQ(files.error, "");
      chmod(files.cert.c_str(), 0644);
      a.insert(a.end(), {"-tls", "-cert=" + files.cert, "-key=" + files.key});
    }
    return a;
  }
  static std::map<std::string, std::string> Env() { return {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}}; }

  HttpReply Get(const std::string& target) {
    return HttpConnection(http_, GetParam()).Do("GET", target, {{"Authorization", "Bearer " + token_}});
  }
  bool Serving() { return Get("/api/v1/accounts?n=probe").status == 200; }
  std::string Metrics() { return HttpDo(mgmt_, "GET", "/metrics").body; }

  // Sends SIGHUP and waits until the copy serving is another one and the old one is gone.
  ::testing::AssertionResult Reloaded(Background& gw) {
    const int before = Child(gw.Pid());
    const std::string mark = "reload: copy ";
    const std::size_t seen = Count(gw.Out(), mark);
    if (kill(gw.Pid(), SIGHUP) != 0) return ::testing::AssertionFailure() << "kill failed";
    if (!WaitFor([&] { return Count(gw.Out(), mark) > seen; }, 30s, 20ms))
      return ::testing::AssertionFailure() << "no new copy took over: " << gw.Out();
    if (!WaitFor([&] { return kill(before, 0) != 0; }, 30s, 20ms))
      return ::testing::AssertionFailure()
             << "copy " << before << " did not end: " << ReadText("/proc/" + std::to_string(before) + "/stat") << "\n"
             << ReadText("/proc/" + std::to_string(before) + "/wchan");
    return ::testing::AssertionSuccess();
  }
  static std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  TempDir dir_;
  NatsServer nats_;
  FakeCore core_{nats_.Url()};
  const int http_ = FreeLoopbackPort();
  const int mgmt_ = FreeLoopbackPort();
  const int pprof_ = FreeLoopbackPort();
  std::string token_ = core_.AccessToken("s");
};

// Under load over both kinds of listener; what a reload is refused for, and a
// new binary, over plain HTTP alone (the sockets are handed over the same way).
class ReloadUnderLoad : public Reload {};
class ReloadCases : public Reload {};
std::string SchemeName(const ::testing::TestParamInfo<Transport>& info) {
  return info.param == Transport::kTls ? "https" : "http";
}
INSTANTIATE_TEST_SUITE_P(Both, ReloadUnderLoad, ::testing::Values(Transport::kPlain, Transport::kTls), SchemeName);
INSTANTIATE_TEST_SUITE_P(Plain, ReloadCases, ::testing::Values(Transport::kPlain), SchemeName);

TEST_P(ReloadUnderLoad, ThreeReloadsLoseNothing) {
  Background gw(GatewayBinary(), Args(), Env(), As::kRoot);
  ASSERT_TRUE(WaitFor([&] { return Serving(); }, 30s, 50ms)) << gw.Out() << gw.Err();
  const std::vector<int> first{Child(gw.Pid())};

  // Clients on fresh connections and on kept-alive ones, each asking with a
  // number of its own and checking that the reply carries it.
  Tally tally;
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  // A reply with "Connection: close" ends a kept connection; the next
  // request goes on a new one. Nothing is sent again: a request the old copy
  // dropped unanswered fails the test.
  auto joinAll = [&] {
    stop = true;
    for (auto& t : clients) t.join();
    clients.clear();
  };
  struct Joined {
    std::function<void()> f;
    ~Joined() { f(); }
  } joined{joinAll};
  for (int c = 0; c < 6; ++c) {
    clients.emplace_back([&, c] {
      const bool keep = c % 2 == 0;
      std::unique_ptr<HttpConnection> conn;
      for (int i = 0; !stop; ++i) {
        const std::string n = std::to_string(c) + "-" + std::to_string(i);
        if (!conn) conn = std::make_unique<HttpConnection>(http_, GetParam(), 10s);
        const HttpReply r = conn->Do("GET", "/api/v1/accounts?n=" + n, {{"Authorization", "Bearer " + token_}});
        if (!keep || r.status == 0 || r.Header("connection").value_or("") == "close") conn.reset();
        if (r.status != 200) {
          tally.Fail(n + ": status " + std::to_string(r.status) + " " + r.error);
          continue;
        }
        if (r.body != R"({"n":")" + n + R"("})") ++tally.wrong;
        else ++tally.ok;
      }
    });
  }
  std::vector<int> copies = first;
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(Reloaded(gw)) << i;
    copies.push_back(Child(gw.Pid()));
  }
  std::this_thread::sleep_for(300ms);
  joinAll();
  std::cout << tally.ok << " answered\n";

  EXPECT_EQ(tally.failed, 0) << ::testing::PrintToString(tally.failures);
  EXPECT_EQ(tally.wrong, 0);
  EXPECT_GT(tally.ok, 100);
  std::sort(copies.begin(), copies.end());
  EXPECT_EQ(std::unique(copies.begin(), copies.end()), copies.end()) << "a reload kept the same copy";
  EXPECT_NE(Metrics().find("\napigw_reloads_total 3\n"), std::string::npos) << Metrics();
  EXPECT_EQ(Count(gw.Out(), "reload failed"), 0u) << gw.Out();
  // The profiling listener's socket went from copy to copy too.
  EXPECT_EQ(HttpDo(pprof_, "GET", "/debug/pprof/cmdline").status, 200);
  EXPECT_EQ(Count(gw.Out(), "failed to start pprof listener"), 0u) << gw.Out();
}

TEST_P(ReloadCases, AReloadThatCannotWorkChangesNothing) {
  Background gw(GatewayBinary(), Args(), Env(), As::kRoot);
  ASSERT_TRUE(WaitFor([&] { return Serving(); }, 30s, 50ms)) << gw.Out() << gw.Err();
  const int serving = Child(gw.Pid());
  struct Case {
    const char* name;
    std::string config;  // the [api-gw] lines
    std::string why;     // in the one error line
    int port = 0;        // the API's, when another
  } cases[] = {
      {"options that do not pass their checks", "basic-invalidation-sync-interval = -5s\n",
       "reload failed: basic-invalidation-sync-interval must be greater than zero (-5s)"},
      {"another port", "", "reload failed: the listening addresses changed", FreeLoopbackPort()},
      {"a copy that ends at start", "trusted-proxy-cidrs = 300.1.2.3/8\n",
       "reload failed: the new copy ended before it served (exit status 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.config, c.port);
    const std::size_t before = Count(gw.Out(), "reload failed");
    ASSERT_EQ(kill(gw.Pid(), SIGHUP), 0);
    ASSERT_TRUE(WaitFor([&] { return Count(gw.Out(), "reload failed") > before; }, 20s)) << gw.Out();
    EXPECT_NE(gw.Out().find(c.why), std::string::npos) << gw.Out();
    EXPECT_EQ(Child(gw.Pid()), serving);
    EXPECT_TRUE(Serving());
  }
  // Mended, the next reload works.
  WriteConfig("");
  EXPECT_TRUE(Reloaded(gw));
  EXPECT_TRUE(Serving());
}

TEST_P(ReloadCases, ABinaryReplacedOnDiskServesAfterTheReload) {
  // The gateway from a place of its own, which an upgrade replaces.
  const std::string bin = dir_.Path() + "/apigw";
  std::filesystem::copy_file(GatewayBinary(), bin);
  chmod(bin.c_str(), 0755);
  const std::string original = ReadText(bin);
  std::smatch m;
  const std::string version = RunProcess(bin, {"-version"}, {}).out;
  ASSERT_TRUE(std::regex_search(version, m, std::regex("Revision: ([0-9a-f]{40})"))) << version;
  const std::string revision = m[1], next = "0123456789abcdef0123456789abcdef01234567";
  ASSERT_NE(revision, next);

  Background gw(bin, Args(), Env(), As::kRoot);
  ASSERT_TRUE(WaitFor([&] { return Serving(); }, 30s, 50ms)) << gw.Out() << gw.Err();
  EXPECT_NE(Metrics().find("revision=\"" + revision + "\""), std::string::npos);

  // As a package manager does: the new file beside, then renamed over the old one.
  std::string upgraded = original;
  for (auto at = upgraded.find(revision); at != std::string::npos; at = upgraded.find(revision, at + 1))
    upgraded.replace(at, revision.size(), next);
  ASSERT_NE(upgraded, original);
  std::ofstream(bin + ".new", std::ios::binary) << upgraded;
  chmod((bin + ".new").c_str(), 0755);
  std::filesystem::rename(bin + ".new", bin);

  ASSERT_TRUE(Reloaded(gw));
  EXPECT_TRUE(Serving());
  EXPECT_NE(Metrics().find("revision=\"" + next + "\""), std::string::npos) << Metrics();
}

}  // namespace
}  // namespace apigw::testing
