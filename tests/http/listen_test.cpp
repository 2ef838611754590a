#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/server.hpp"
#include "monitoring/log_capture.hpp"
#include "server_fixture.hpp"
#include "support/wait.hpp"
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
  ASSERT_TRUE(first.Listened());
  boost::asio::io_context io;
  Server second(io, RemoteAddr, {});
  auto taken = second.Listen("127.0.0.1", first.Port());
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().Message(),
            "listen tcp 127.0.0.1:" + std::to_string(first.Port()) + ": bind: address already in use");

  Server third(io, RemoteAddr, {});
  auto unknown = third.Listen("no-such-host.invalid", 0);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "listen tcp: lookup no-such-host.invalid: no such host");

  Server fourth(io, RemoteAddr, {});
  auto bad_port = fourth.Listen("127.0.0.1", 70000);
  ASSERT_FALSE(bad_port);
  EXPECT_EQ(bad_port.error().Message(), "listen tcp: address 70000: invalid port");
}

TEST(Listen, RemoteAddressTextPerFamily) {
  struct Case {
    std::string_view listenHost, clientHost, want;  // want: a regex
  };
  const Case cases[] = {
      {"localhost", "127.0.0.1", "127\\.0\\.0\\.1:[0-9]+"},
      // every address of both families; IPv4 callers still read as IPv4
      {"0.0.0.0", "127.0.0.1", "127\\.0\\.0\\.1:[0-9]+"},
      {"", "::1", "\\[::1\\]:[0-9]+"},
      {"::1", "::1", "\\[::1\\]:[0-9]+"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.listenHost));
    RunningServer s(RemoteAddr, {}, k.listenHost);
    ASSERT_TRUE(s.Listened()) << s.Listened().error().Message();
    Client c(s.Port(), k.clientHost);
    ASSERT_TRUE(c.Connected());
    auto r = c.Exchange(RequestText("GET", "/"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(std::regex_match(r->body, std::regex(std::string(k.want)))) << r->body;
  }
}

boost::asio::awaitable<void> Ok(Request&, Response& res) {
  res.SetBody("ok");
  co_return;
}

// How the connections of one batch fared within 3 seconds of sending a
// request on each: answered, closed by the server, or neither.
struct Batch {
  int answered = 0, closed = 0, silent = 0;
};

// A child process that holds client connections to a port, so that they
// count against its descriptors, not ours. Forked while the server's
// threads run, it makes only system calls until it exits.
class ClientProcess {
 public:
  explicit ClientProcess(unsigned short port) {
    if (pipe2(cmd_, O_CLOEXEC) != 0 || pipe2(res_, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) Main(port);
    ::close(cmd_[0]);
    ::close(res_[1]);
  }
  ~ClientProcess() {
    ::close(cmd_[1]);  // end of commands: the child exits
    ::close(res_[0]);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool Started() const { return pid_ > 0; }

  // Opens n connections (at most 64 a batch) and sorts them; answered ones stay open.
  Batch Connect(int n) { return Command(n); }
  // Closes n of the answered connections, oldest first.
  void Close(int n) { Command(-n); }

 private:
  static constexpr int kMax = 64;

  Batch Command(int n) {
    Batch b{.silent = -1};
    if (write(cmd_[1], &n, sizeof n) != sizeof n || read(res_[0], &b, sizeof b) != sizeof b) ADD_FAILURE();
    return b;
  }

  static long NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000 + t.tv_nsec / 1000000;
  }

  [[noreturn]] void Main(unsigned short port) {
    ::close(cmd_[1]);  // or the end of commands would never come
    ::close(res_[0]);
    int held[4 * kMax];
    int held_n = 0, held_first = 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    static const char kRequest[] = "GET / HTTP/1.1\r\nHost: t\r\n\r\n";
    for (int n; read(cmd_[0], &n, sizeof n) == sizeof n && n != 0;) {
      Batch b;
      if (n < 0) {
        for (; n < 0 && held_first < held_n; ++n) ::close(held[held_first++]);
      } else {
        n = std::min(n, kMax);
        pollfd p[kMax];
        for (int i = 0; i < n; ++i) {
          p[i] = {.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), .events = POLLIN, .revents = 0};
          if (connect(p[i].fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
              send(p[i].fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) < 0)
            ++b.closed;  // refused at once counts as closed
        }
        int open = n - b.closed;
        for (const long deadline = NowMs() + 3000; open > 0 && NowMs() < deadline;) {
          if (poll(p, static_cast<nfds_t>(n), static_cast<int>(deadline - NowMs())) <= 0) continue;
          for (int i = 0; i < n; ++i) {
            if (p[i].fd < 0 || p[i].revents == 0) continue;
            char buf[512];
            const ssize_t got = recv(p[i].fd, buf, sizeof buf, 0);
            if (got < 0 && errno == EAGAIN) continue;
            if (got > 0 && held_n < 4 * kMax) {
              ++b.answered;
              held[held_n++] = p[i].fd;
            } else if (got > 0) {
              ++b.answered;
              ::close(p[i].fd);
            } else {
              ++b.closed;
              ::close(p[i].fd);
            }
            p[i].fd = -1;
            --open;
          }
        }
        b.silent = open;
        for (int i = 0; i < n; ++i)
          if (p[i].fd >= 0) ::close(p[i].fd);
      }
      if (write(res_[1], &b, sizeof b) != sizeof b) break;
    }
    _exit(0);
  }

  int cmd_[2] = {-1, -1}, res_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// Takes every descriptor this process may still open, under a soft limit
// lowered for the purpose, then hands `spare` of them back.
class Exhausted {
 public:
  explicit Exhausted(int spare) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::atoi(e.path().filename().c_str()));
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 64;
    lowered_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    held_.reserve(128);
    for (int fd; (fd = fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;) held_.push_back(fd);
    exhausted_ = errno == EMFILE;
    Release(spare);
  }
  ~Exhausted() {
    for (int fd : held_) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool Ok() const { return lowered_ && exhausted_; }
  void Release(int n) {
    for (; n > 0 && !held_.empty(); --n) {
      ::close(held_.back());
      held_.pop_back();
    }
  }

 private:
  rlimit saved_{};
  bool lowered_ = false, exhausted_ = false;
  std::vector<int> held_;
};

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::size_t Count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// UBSan's type check reads memory through a pipe when its cache misses; in
// a process without a free descriptor it then reports a type mismatch that
// is not there, and its options cannot suppress that (they are read lazily,
// which needs a descriptor too). Where that check is compiled in, a test that
// exhausts descriptors cannot run.
bool TypeCheckNeedsDescriptors() { return dlsym(RTLD_DEFAULT, "__ubsan_vptr_type_cache") != nullptr; }

// Out of descriptors, a connection the server cannot take must not wait in
// the backlog until some other connection ends: it is closed at once.
TEST(Listen, OutOfDescriptorsNewConnectionsAreClosedAtOnce) {
  if (TypeCheckNeedsDescriptors()) GTEST_SKIP() << "UBSan's type check fails without a free descriptor";
  monitoring::LogCapture log(log::kWarning);
  RunningServer server(Ok, {});
  ASSERT_TRUE(server.Listened());
  ClientProcess clients(server.Port());
  ASSERT_TRUE(clients.Started());
  const Batch held = clients.Connect(3);
  ASSERT_EQ(held.answered, 3);

  // Checked once there are descriptors again: a failure report needs some.
  Batch refused, next;
  double cpu = 0;
  bool exhausted_ok = false;
  {
    Exhausted exhausted(0);
    exhausted_ok = exhausted.Ok();
    refused = clients.Connect(10);
    // nothing left to accept, and no busy retrying either
    const double before = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    cpu = CpuSeconds() - before;
    exhausted.Release(1);
    next = clients.Connect(1);
  }
  ASSERT_TRUE(exhausted_ok);
  EXPECT_EQ(refused.closed, 10);
  EXPECT_EQ(refused.silent, 0);
  EXPECT_LT(cpu, 0.3);
  // A free descriptor serves the next newcomer, not a stale one from the backlog.
  EXPECT_EQ(next.answered, 1);
  const std::string lines = log.Output();
  EXPECT_NE(lines.find("Accept error: too many open files; closing new connections (1 so far)"), std::string::npos)
      << lines;
  EXPECT_LE(Count(lines, "Accept error"), 3u) << lines;  // at most one line a second
}

TEST(Listen, BeyondMaxConnectionsNewOnesAreClosedAndTheRestServed) {
  monitoring::LogCapture log(log::kWarning);
  ServerOptions opts;
  opts.maxConnections = 3;
  RunningServer server(Ok, opts);
  ASSERT_TRUE(server.Listened());
  ClientProcess clients(server.Port());
  ASSERT_TRUE(clients.Started());

  const Batch first = clients.Connect(8);
  EXPECT_EQ(first.answered, 3);
  EXPECT_EQ(first.closed, 5);
  EXPECT_EQ(first.silent, 0);
  EXPECT_EQ(clients.Connect(1).closed, 1);
  const std::string lines = log.Output();
  EXPECT_EQ(Count(lines, "3 connections open, the most allowed; closing new connections (1 so far)"), 1u) << lines;
  EXPECT_LE(Count(lines, "connections open, the most allowed"), 2u) << lines;  // at most one line a second

  // Once one of the three ends, the next newcomer is served.
  clients.Close(1);
  EXPECT_TRUE(apigw::testing::WaitFor([&] { return clients.Connect(1).answered == 1; }, std::chrono::seconds(5),
                                      std::chrono::milliseconds(20)));
}

}  // namespace
}  // namespace apigw::http
