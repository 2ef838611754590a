// Headers by paths relative to this file, so that a benchmark can compile it in.
#include "nats_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
  if (const char* env = std::getenv("APIGW_NATS_SERVER"); env != nullptr && *env != '\0') return env;
  std::vector<std::string> candidates{"/usr/sbin/nats-server", "/usr/bin/nats-server"};
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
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
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr = Loopback(0);
  int port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

bool Accepting(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr = Loopback(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

NatsServer::NatsServer(std::vector<std::string> extra_args, int port) : extra_args_(std::move(extra_args)) {
  port_ = port > 0 ? port : FreeLoopbackPort();
  if (port_ > 0) Start();
}

NatsServer::~NatsServer() { Stop(); }

std::string NatsServer::Url() const { return "nats://127.0.0.1:" + std::to_string(port_); }

bool NatsServer::Start() {
  std::vector<std::string> args{"-a", "127.0.0.1", "-p", std::to_string(port_)};
  args.insert(args.end(), extra_args_.begin(), extra_args_.end());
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

void NatsServer::Stop(std::chrono::milliseconds bound) {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (!WaitFor([&] { return Reaped(pid_); }, bound)) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

bool NatsServer::Restart() {
  Stop();
  return Start();
}

}  // namespace apigw::testing
