// Headers by paths relative to this file, so that a benchmark can compile it in.
#include "nats_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <string_view>

#include "spawn.hpp"
#include "wait.hpp"

namespace apigw::testing {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Reaps pid if it has ended; true then.
bool Reaped(pid_t pid) {
  int status = 0;
  const pid_t r = waitpid(pid, &status, WNOHANG);
  return r == pid || (r < 0 && errno == ECHILD);
}

}  // namespace

std::string NatsServerBinary() {
  // An empty variable counts as unset. A set one is returned as it is, without the X_OK check the
  // candidates below go through.
  if (const char* env = std::getenv("APIGW_NATS_SERVER"); env != nullptr && *env != '\0') return env;
  std::vector<std::string> candidates{"/usr/sbin/nats-server", "/usr/bin/nats-server"};
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      // Empty PATH elements, which a shell reads as the current directory, are skipped. For
      // "/a::/b" the candidates added are "/a/nats-server" and "/b/nats-server".
      if (!dir.empty()) candidates.push_back(std::string(dir) + "/nats-server");
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  for (const std::string& c : candidates) {
    if (access(c.c_str(), X_OK) == 0) return c;
  }
  return "nats-server";
}

int FreeLoopbackPort() {
  // Below the kernel's ephemeral range (32768 and up here), so that no
  // outgoing connection of a test running beside this one takes the port
  // before its server binds it; picked at random per process so that parallel
  // tests rarely try the same one, and never handed out twice in one process.
  constexpr int kLow = 10000, kHigh = 32000;
  static std::mutex mu;
  static std::set<int> given;
  static std::minstd_rand pick(static_cast<std::minstd_rand::result_type>(getpid()) * 7919u +
                               static_cast<std::minstd_rand::result_type>(time(nullptr)));
  std::lock_guard lock(mu);
  for (int attempt = 0; attempt < 256; ++attempt) {
    const int port = kLow + static_cast<int>(pick() % (kHigh - kLow));
    if (given.contains(port)) continue;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr = Loopback(port);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (free) {
      given.insert(port);
      return port;
    }
  }
  return 0;
}

bool Accepting(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr = Loopback(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

NatsServer::NatsServer(std::vector<std::string> extra_args, int port) : extraArgs_(std::move(extra_args)) {
  port_ = port > 0 ? port : FreeLoopbackPort();
  if (port_ > 0) Start();
}

NatsServer::~NatsServer() { Stop(); }

std::string NatsServer::Url() const { return "nats://127.0.0.1:" + std::to_string(port_); }

bool NatsServer::Start() {
  std::vector<std::string> args{"-a", "127.0.0.1", "-p", std::to_string(port_)};
  args.insert(args.end(), extraArgs_.begin(), extraArgs_.end());
  const pid_t pid = Spawn(NatsServerBinary(), args, std::nullopt, "/dev/null", "/dev/null");
  if (pid < 0) return false;
  pid_ = pid;

  bool died = false;
  const bool up = WaitFor(
      [&] {
        if (Reaped(pid_)) {
          died = true;
          return true;
        }
        return Accepting(port_);
      },
      std::chrono::seconds(10));
  if (!up || died) {
    if (!died) Stop();
    pid_ = -1;
    return false;
  }
  return true;
}

void NatsServer::Kill() {
  // The guard matters beyond saving work: kill with a pid of -1 signals every process the caller
  // may signal, and 0 signals its own process group.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void NatsServer::Stop(std::chrono::milliseconds bound) {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Reaped collects the child as part of the poll, so the blocking waitpid below is needed only
  // after SIGKILL.
  if (!WaitFor([&] { return Reaped(pid_); }, bound)) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

bool NatsServer::Restart() {
  // Stop does nothing when no server is running, so this also brings a server back after Kill.
  // port_ and extra_args_ survive both, which keeps the URL the same.
  Stop();
  return Start();
}

std::string HttpGetLoopback(int port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  // Two seconds for each blocking socket call, so that a server which accepts but does not answer
  // cannot hang a caller that polls.
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr = Loopback(port);
  std::string response;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // HTTP/1.0 without keep-alive has the server close the connection after its answer, so reading
    // until recv returns 0 yields the whole body without parsing a length.
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buf[16384];
      while (true) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // A receive timeout ends the loop as well; what has arrived by then is kept.
        if (n <= 0) break;
        response.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  close(fd);
  const std::size_t body = response.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : response.substr(body + 4);
}

namespace {

// The number after `"<key>": ` in a JSON text, -1 when absent.
long JsonNumber(const std::string& text, const std::string& key) {
  const std::size_t at = text.find("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  // Skips the two quotes and the colon around the key, hence 3. For "num_routes": 2 the parse
  // starts at the space, which strtol passes over, and gives 2.
  return std::strtol(text.c_str() + at + key.size() + 3, nullptr, 10);
}

}  // namespace

NatsCluster::NatsCluster(int size) {
  std::vector<int> client, route;
  // All ports are picked before any node starts, since each node's --routes names the route ports
  // of all the others.
  for (int i = 0; i < size; ++i) {
    client.push_back(FreeLoopbackPort());
    route.push_back(FreeLoopbackPort());
    monitor_.push_back(FreeLoopbackPort());
  }
  bool up = true;
  for (int i = 0; i < size; ++i) {
    std::string routes;
    for (int j = 0; j < size; ++j) {
      // With three nodes, node 0 is given the route URLs of nodes 1 and 2.
      if (j == i) continue;
      if (!routes.empty()) routes += ',';
      routes += "nats://127.0.0.1:" + std::to_string(route[j]);
    }
    nodes_.push_back(std::make_unique<NatsServer>(
        std::vector<std::string>{"--cluster", "nats://127.0.0.1:" + std::to_string(route[i]), "--routes", routes,
                                 "--cluster_name", "apigw-test", "-m", std::to_string(monitor_[i])},
        client[i]));
    // A node that fails does not end the loop: nodes_ and monitor_ must keep matching indexes, and
    // Size() stays as asked for.
    up = up && nodes_.back()->Started();
  }
  started_ = up && WaitFor([&] { return Meshed(); }, std::chrono::seconds(20), std::chrono::milliseconds(50));
}

std::string NatsCluster::Urls() const {
  std::string out;
  for (const auto& n : nodes_) {
    if (!out.empty()) out += ',';
    out += n->Url();
  }
  return out;
}

bool NatsCluster::Meshed() const {
  int running = 0;
  for (const auto& n : nodes_) running += n->Started() ? 1 : 0;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (!nodes_[i]->Started()) continue;
    // With three nodes running each must report 2 routes; after one is killed, the other two must
    // report 1. A node that does not answer yields -1, which never equals running - 1 here, so it
    // counts as not meshed.
    if (JsonNumber(HttpGetLoopback(monitor_[i], "/routez"), "num_routes") != running - 1) return false;
  }
  return true;
}

int NatsCluster::NodeOf(std::string_view prefix) const {
  // The needle has no closing quote, which makes it a prefix match: "cli" finds a connection named
  // "client-1". The space after the colon has to match the text /connz returns.
  const std::string needle = "\"name\": \"" + std::string(prefix);
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (!nodes_[i]->Started()) continue;
    if (HttpGetLoopback(monitor_[i], "/connz").find(needle) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace apigw::testing
