// Start-up against a real nats-server: the connection, and the wait for a
// server that is not there yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "integration/gateway_binary.hpp"
#include "integration/process.hpp"
#include "support/nats_server.hpp"
#include "support/wait.hpp"

namespace apigw::testing {
namespace {

using namespace std::chrono_literals;

// A plain HTTP/1.0 GET on loopback; the body, or "" when nothing answers.
std::string HttpGet(int port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
      char buf[4096];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  const auto body = reply.find("\r\n\r\n");
  return body == std::string::npos ? "" : reply.substr(body + 4);
}

TEST(Startup, ConnectsAndAnnouncesItself) {
  NatsServer nats;
  ASSERT_TRUE(nats.Started());
  Background gw(GatewayBinary(), {"-nats-server=" + nats.Url(), "-log=info", "-log-timestamp=false"}, {});
  ASSERT_TRUE(gw.WaitForOutput("Connected to NATS: ", 10s)) << gw.Out() << gw.Err();
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_NE(
      gw.Out().find("INFO Starting Tolmere Controller Component: apigw (nats-name: apigw-" + std::string(host) + "-"),
      std::string::npos)
      << gw.Out();
  EXPECT_TRUE(gw.Running());
}

int AllowedCpus() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// The server's own count of client connections, from its monitoring port.
int Connections(int monitor_port) {
  const std::string body = HttpGet(monitor_port, "/connz");
  const auto at = body.find("\"num_connections\":");
  return at == std::string::npos ? -1 : std::atoi(body.c_str() + at + 18);
}

TEST(Startup, QuietAtTheDefaultLevel) {
  const int monitor = FreeLoopbackPort();
  NatsServer nats({"-m", std::to_string(monitor)});
  ASSERT_TRUE(nats.Started());
  Background gw(GatewayBinary(), {"-nats-server=" + nats.Url()}, {});
  // Once the server counts the connections (one per request loop, a loop
  // per core), start-up is past the point where it could have logged
  // anything; at level warning a good start says nothing.
  const int loops = AllowedCpus();
  ASSERT_TRUE(WaitFor([&] { return Connections(monitor) == loops; }, 10s)) << Connections(monitor);
  EXPECT_TRUE(gw.Running());
  EXPECT_EQ(gw.Out(), "");
  EXPECT_EQ(gw.Err(), "");
}

// Pinned to one CPU (taskset, a container's cpuset), it runs one request
// loop and so holds one NATS connection, not one per core of the machine.
TEST(Startup, RunsALoopPerCpuItMayUse) {
  if (AllowedCpus() < 2) GTEST_SKIP() << "needs two CPUs to tell the counts apart";
  const int monitor = FreeLoopbackPort();
  NatsServer nats({"-m", std::to_string(monitor)});
  ASSERT_TRUE(nats.Started());
  Background gw("/usr/bin/taskset", {"-c", "0", GatewayBinary(), "-nats-server=" + nats.Url()}, {});
  ASSERT_TRUE(WaitFor([&] { return Connections(monitor) >= 1; }, 10s)) << gw.Err();
  // Further lanes would connect right after the first.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Connections(monitor), 1);
  EXPECT_TRUE(gw.Running());
}

// A service manager or runuser hands out a low soft descriptor limit; the
// gateway takes what the hard limit allows.
TEST(Startup, RaisesTheSoftFileLimitToTheHardLimit) {
  NatsServer nats;
  ASSERT_TRUE(nats.Started());
  Background gw("/usr/bin/prlimit",
                {"--nofile=1024:4096", GatewayBinary(), "-nats-server=" + nats.Url(), "-log=info",
                 "-log-timestamp=false", "-http-host=127.0.0.1", "-http-port=" + std::to_string(FreeLoopbackPort())},
                {});
  ASSERT_TRUE(gw.WaitForOutput("INFO raised the open file limit from 1024 to 4096", 20s)) << gw.Out() << gw.Err();
  std::ifstream in("/proc/" + std::to_string(gw.Pid()) + "/limits");
  std::stringstream limits;
  limits << in.rdbuf();
  EXPECT_TRUE(std::regex_search(limits.str(), std::regex("Max open files +4096 +4096 "))) << limits.str();
}

TEST(Startup, WaitsForNatsAndWarnsWhileItWaits) {
  const int port = FreeLoopbackPort();
  Background gw(GatewayBinary(),
                {"-nats-server=127.0.0.1:" + std::to_string(port), "-log=info", "-nats-reconnect-time=100ms"}, {});
  ASSERT_TRUE(gw.WaitForOutput("unable to connect to NATS: ", 8s)) << gw.Out();
  EXPECT_TRUE(gw.Running());
  EXPECT_EQ(gw.Out().find("Connected to NATS"), std::string::npos);

  NatsServer nats({}, port);
  ASSERT_TRUE(nats.Started());
  EXPECT_TRUE(gw.WaitForOutput("Connected to NATS: ", 5s)) << gw.Out();
}

}  // namespace
}  // namespace apigw::testing
