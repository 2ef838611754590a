// Stopping the gateway: SIGTERM or SIGINT drains (no new connections, the
// management health check fails, what is in flight finishes within the
// longest request timeout, status 0), a second one ends it at once, and the
// root supervisor passes the stop on to its unprivileged copy.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "integration/fake_core.hpp"
#include "integration/gateway_binary.hpp"
#include "integration/http_client.hpp"
#include "integration/process.hpp"
#include "integration/tls_files.hpp"
#include "messaging/nats_wrapper.hpp"
#include "support/loopback.hpp"
#include "support/nats_server.hpp"
#include "support/wait.hpp"

namespace apigw::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSubject = "v1.kernos.account.all";  // GET /api/v1/accounts

// A core whose answers to GET /api/v1/accounts wait until the test lets
// them go, so that a request is in flight for as long as the test needs.
class HeldCore {
 public:
  explicit HeldCore(const std::string& url) : core_(url) {
    core_.AddSession("admin");
    core_.On(kSubject, [this](const messaging::Msg& m) -> std::optional<std::string> {
      std::lock_guard lock(mu_);
      held_.push_back(m.reply);
      return std::nullopt;
    });
    auto nc = messaging::ConnectNats(url, {});
    EXPECT_TRUE(nc.has_value());
    if (nc) nc_ = std::move(*nc);
  }

  int Held() {
    std::lock_guard lock(mu_);
    return static_cast<int>(held_.size());
  }
  void Release() {
    std::lock_guard lock(mu_);
    for (const auto& reply : held_) (void)nc_->PublishBytes(reply, "", R"({"RespData":[{"id":1}]})");
    held_.clear();
  }
  Headers Auth() const { return {{"Authorization", "Bearer " + core_.AccessToken("admin")}}; }

 private:
  FakeCore core_;
  std::mutex mu_;
  std::vector<std::string> held_;
  std::unique_ptr<messaging::NatsWrapper> nc_;
};

// Whether the process is gone (or a zombie nobody has reaped yet).
bool Gone(int pid) {
  const std::string status = ReadText("/proc/" + std::to_string(pid) + "/status");
  return status.empty() || status.find("State:\tZ") != std::string::npos;
}

// Kills a process still there at the end of a test: a copy that outlived a
// failed check must not serve on.
struct KillOnExit {
  int pid;
  ~KillOnExit() {
    if (pid > 0 && !Gone(pid)) kill(pid, SIGKILL);
  }
};

// A kept-alive connection that has had one request answered and then sent
// part of the next request's header, and nothing more; -1 on failure.
int StalledRequest(int port) {
  const int fd = ConnectLoopback(port);
  const std::string whole = "GET /api/v1/accounts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string part = "GET /api/v1/accounts HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  std::string got;
  bool ok = fd >= 0 && write(fd, whole.data(), whole.size()) == static_cast<ssize_t>(whole.size());
  // the 401's JSON body is the last thing of the reply
  char buf[4096];
  for (ssize_t n; ok && !got.ends_with("}") && (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, n);
  ok = ok && got.starts_with("HTTP/1.1 401") && got.ends_with("}") &&
       write(fd, part.data(), part.size()) == static_cast<ssize_t>(part.size());
  if (!ok) {
    close(fd);
    return -1;
  }
  return fd;
}

class Shutdown : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(nats_.Started()); }

  std::vector<std::string> Args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"-nats-server=" + nats_.Url(),
                                     "-http-host=127.0.0.1",
                                     "-http-port=" + std::to_string(http_),
                                     "-enable-mgmt",
                                     "-mgmt-host=127.0.0.1",
                                     "-mgmt-port=" + std::to_string(mgmt_),
                                     "-log=info",
                                     "-log-timestamp=false"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // Serving, with the core's snapshot in.
  bool Ready() {
    return WaitFor([&] { return HttpDo(http_, "GET", "/api/v1/accounts").status == 401; }, 30s, 20ms);
  }
  // A request held by the core, on a connection of its own; its reply.
  std::future<HttpReply> InFlight(const std::shared_ptr<HttpConnection>& c) {
    const Headers auth = core_.Auth();
    auto reply = std::async(std::launch::async, [c, auth] { return c->Do("GET", "/api/v1/accounts", auth); });
    EXPECT_TRUE(WaitFor([&] { return core_.Held() == 1; }, 10s));
    return reply;
  }
  int Health() { return HttpDo(mgmt_, "GET", "/healthy").status; }

  NatsServer nats_;
  HeldCore core_{nats_.Url()};
  const int http_ = FreeLoopbackPort();
  const int mgmt_ = FreeLoopbackPort();
};

// Over plain HTTP and over TLS, where closing an idle connection and
// finishing a busy one go through the TLS stream.
class DrainOver : public Shutdown, public ::testing::WithParamInterface<Transport> {};

TEST_P(DrainOver, SigtermDrainsWhatIsInFlightAndEndsWithStatusZero) {
  const bool tls = GetParam() == Transport::kTls;
  TempDir dir;
  const SelfSignedFiles files = WriteSelfSigned(dir.Path());
  ASSERT_EQ(files.error, "");
  Background gw(GatewayBinary(), tls ? Args({"-tls", "-cert=" + files.cert, "-key=" + files.key}) : Args(), {});
  ASSERT_TRUE(
      WaitFor([&] { return HttpConnection(http_, GetParam()).Do("GET", "/api/v1/accounts").status == 401; }, 30s, 20ms))
      << gw.Out() << gw.Err();
  EXPECT_NE(
      gw.Out().find("INFO API listening on 127.0.0.1:" + std::to_string(http_) + (tls ? " (TLS)" : " (plain HTTP)")),
      std::string::npos)
      << gw.Out();
  EXPECT_NE(
      gw.Out().find("INFO management interface listening on 127.0.0.1:" + std::to_string(mgmt_) + " (plain HTTP)"),
      std::string::npos)
      << gw.Out();
  EXPECT_EQ(Health(), 200);

  // A kept-alive connection between requests, and one waiting for the core.
  HttpConnection idle(http_, GetParam());
  ASSERT_EQ(idle.Do("GET", "/api/v1/accounts").status, 401);
  auto busy = std::make_shared<HttpConnection>(http_, GetParam());
  auto reply = InFlight(busy);

  ASSERT_EQ(kill(gw.Pid(), SIGTERM), 0);
  EXPECT_TRUE(WaitFor([&] { return !Accepting(http_); }, 5s));
  EXPECT_EQ(Health(), 503);  // the management interface serves on, unhealthy
  EXPECT_TRUE(idle.PeerCloses()) << idle.Error();
  EXPECT_TRUE(gw.Running());

  core_.Release();
  const HttpReply r = reply.get();
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(r.Header("connection").value_or(""), "close");
  EXPECT_TRUE(busy->PeerCloses()) << busy->Error();
  ASSERT_TRUE(WaitFor([&] { return !gw.Running(); }, 15s)) << gw.Out();
  EXPECT_EQ(gw.Stop(), 0);
  EXPECT_NE(gw.Out().find("INFO draining: SIGTERM received"), std::string::npos) << gw.Out();
  EXPECT_EQ(gw.Out().find("cutting"), std::string::npos) << gw.Out();
}

INSTANTIATE_TEST_SUITE_P(Both, DrainOver, ::testing::Values(Transport::kPlain, Transport::kTls),
                         [](const auto& info) { return info.param == Transport::kTls ? "https" : "http"; });

TEST_F(Shutdown, ASecondSignalEndsItAtOnce) {
  Background gw(GatewayBinary(), Args(), {});
  ASSERT_TRUE(Ready()) << gw.Out() << gw.Err();
  auto reply = InFlight(std::make_shared<HttpConnection>(http_));

  ASSERT_EQ(kill(gw.Pid(), SIGINT), 0);
  ASSERT_TRUE(WaitFor([&] { return !Accepting(http_); }, 5s));
  EXPECT_TRUE(gw.Running());
  ASSERT_EQ(kill(gw.Pid(), SIGINT), 0);
  // Well inside the drain's bound of a minute (the default compile-timeout).
  ASSERT_TRUE(WaitFor([&] { return !gw.Running(); }, 10s)) << gw.Out();
  EXPECT_EQ(gw.Stop(), 128 + SIGINT);
  EXPECT_EQ(reply.get().status, 0);  // cut
  EXPECT_NE(gw.Out().find("SIGINT again: ending at once"), std::string::npos) << gw.Out();
}

// Without a supervisor nothing could start the next copy on the same
// sockets: SIGHUP drains and ends the process, as SIGTERM does.
TEST_F(Shutdown, SighupWithoutASupervisorDrains) {
  Background gw(GatewayBinary(), Args(), {});
  ASSERT_TRUE(Ready()) << gw.Out() << gw.Err();
  auto reply = InFlight(std::make_shared<HttpConnection>(http_));
  ASSERT_EQ(kill(gw.Pid(), SIGHUP), 0);
  ASSERT_TRUE(WaitFor([&] { return !Accepting(http_); }, 5s));
  core_.Release();
  EXPECT_EQ(reply.get().status, 200);
  ASSERT_TRUE(WaitFor([&] { return !gw.Running(); }, 15s)) << gw.Out();
  EXPECT_EQ(gw.Stop(), 0);
  EXPECT_NE(gw.Out().find("INFO draining: SIGHUP received"), std::string::npos) << gw.Out();
}

// The drain waits at most the longest request timeout (here compile-timeout)
// and then cuts what is left: a client that never finishes its request.
TEST_F(Shutdown, TheBoundCutsWhatIsLeft) {
  Background gw(GatewayBinary(), Args({"-nats-timeout=1s", "-compile-timeout=2s"}), {});
  ASSERT_TRUE(Ready()) << gw.Out() << gw.Err();
  const int stalled = StalledRequest(http_);
  ASSERT_GE(stalled, 0);

  ASSERT_EQ(kill(gw.Pid(), SIGTERM), 0);
  ASSERT_TRUE(WaitFor([&] { return !gw.Running(); }, 20s)) << gw.Out();
  close(stalled);
  EXPECT_EQ(gw.Stop(), 0);
  EXPECT_NE(gw.Out().find("INFO draining: 2s passed; cutting 1 connections still open"), std::string::npos) << gw.Out();
}

// Started as root: the supervisor passes the stop on and ends with its copy.
class SupervisedShutdown : public Shutdown {
 protected:
  static constexpr const char* kAccount = "apigw-test";

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the privilege drop needs the tests to run as root";
    Shutdown::SetUp();
    // The account the other supervisor tests use; whoever creates it first wins.
    const std::string ensure = std::string("for i in 1 2 3 4 5; do getent passwd ") + kAccount +
                               " >/dev/null && exit 0; useradd --system --no-create-home --shell /usr/sbin/nologin "
                               "--user-group " +
                               kAccount + " 2>/dev/null; sleep 0.2; done; exit 1";
    ASSERT_EQ(std::system(ensure.c_str()), 0);
  }
  std::vector<std::string> RootArgs() const {
    return Args({std::string("-user=") + kAccount, std::string("-group=") + kAccount});
  }
  static std::map<std::string, std::string> Env() { return {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}}; }
  // The supervisor's one child.
  static int Child(int pid) {
    return std::atoi(ReadText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children").c_str());
  }
};

TEST_F(SupervisedShutdown, SigtermToTheSupervisorDrainsTheCopy) {
  Background gw(GatewayBinary(), RootArgs(), Env(), As::kRoot);
  ASSERT_TRUE(Ready()) << gw.Out() << gw.Err();
  const int child = Child(gw.Pid());
  ASSERT_GT(child, 0);
  const KillOnExit cleanup{child};
  auto reply = InFlight(std::make_shared<HttpConnection>(http_));

  ASSERT_EQ(kill(gw.Pid(), SIGTERM), 0);
  EXPECT_TRUE(WaitFor([&] { return !Accepting(http_); }, 5s));
  EXPECT_EQ(Health(), 503);
  core_.Release();
  EXPECT_EQ(reply.get().status, 200);
  ASSERT_TRUE(WaitFor([&] { return !gw.Running(); }, 15s)) << gw.Out();
  EXPECT_EQ(gw.Stop(), 0);
  EXPECT_TRUE(Gone(child));
  EXPECT_EQ(gw.Err(), "");
}

TEST_F(SupervisedShutdown, OtherEndsTakeTheCopyAlong) {
  struct Case {
    std::vector<int> signals;  // to the supervisor
    int status;                // the supervisor's
    int reply;                 // to the request in flight
  } cases[] = {
      {{SIGTERM, SIGTERM}, 128 + SIGTERM, 0},  // asked twice: at once
      {{SIGKILL}, -SIGKILL, 200},              // the kernel asks the orphaned copy to stop: it drains
  };
  for (const Case& c : cases) {
    Background gw(GatewayBinary(), RootArgs(), Env(), As::kRoot);
    ASSERT_TRUE(Ready()) << gw.Out() << gw.Err();
    const int child = Child(gw.Pid());
    ASSERT_GT(child, 0);
    const KillOnExit cleanup{child};
    auto reply = InFlight(std::make_shared<HttpConnection>(http_));
    for (int sig : c.signals) {
      ASSERT_EQ(kill(gw.Pid(), sig), 0);
      // the next one once the first has reached the copy
      if (c.signals.size() > 1) {
        ASSERT_TRUE(WaitFor([&] { return !Accepting(http_); }, 5s));
      }
    }
    ASSERT_TRUE(WaitFor([&] { return !gw.Running(); }, 15s)) << c.signals.front() << gw.Out();
    EXPECT_EQ(gw.Stop(), c.status) << c.signals.front();
    if (c.signals.front() == SIGKILL) {
      EXPECT_TRUE(WaitFor([&] { return !Accepting(http_); }, 5s));
    }
    core_.Release();
    EXPECT_EQ(reply.get().status, c.reply) << c.signals.front();
    EXPECT_TRUE(WaitFor([&] { return Gone(child); }, 15s)) << c.signals.front();
  }
}

}  // namespace
}  // namespace apigw::testing
