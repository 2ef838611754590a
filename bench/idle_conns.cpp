// idle_conns: what an idle keep-alive connection costs a server in memory.
// Reads the server's VmRSS, opens -conns connections to it on loopback,
// reads it again, sends one request on every connection and reads the reply
// (so each is a keep-alive connection that has served a request and now
// waits), reads it a second later and again once the requests' reply
// subjects have stopped lingering (3 s), checks that the server kept them
// all open, and prints one line:
//   conns=… ok=… closed=… rss_before_kb=… rss_connected_kb=… rss_after_1s_kb=…
//   rss_after_kb=… connect_only_b=… per_conn_1s_b=… per_conn_b=…
// where the last three are the growth per connection in bytes.
//
//   idle_conns -port=PORT -pid=PID [-conns=10000] [-token-file=PATH] [-path=/api/v1/accounts]
//              [-hold=SECONDS]
// -hold keeps the connections open that long after the line is printed,
// for a look at the server with a profiler.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

long RssKb(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return -1;
}

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A stuck handshake must not hang the run.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one reply with a Content-Length body; its status, or 0.
int ReadReply(int fd) {
  std::string buf;
  char chunk[4096];
  std::size_t header_end = std::string::npos;
  std::size_t need = 0;
  while (true) {
    if (header_end == std::string::npos) {
      header_end = buf.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        std::string lower = buf.substr(0, header_end);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto at = lower.find("\r\ncontent-length:");
        const std::size_t length = at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 17, nullptr, 10);
        need = header_end + 4 + length;
      }
    }
    if (header_end != std::string::npos && buf.size() >= need) break;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
  if (!buf.starts_with("HTTP/1.1 ") || buf.size() < 12) return 0;
  return std::atoi(buf.c_str() + 9);
}

bool Flag(std::string_view arg, std::string_view name, std::string& out) {
  if (!arg.starts_with(name) || arg.size() <= name.size() || arg[name.size()] != '=') return false;
  out = arg.substr(name.size() + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string port_text, pid, conns_text = "10000", token_file, path = "/api/v1/accounts", hold = "0";
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--")) a.remove_prefix(1);
    if (Flag(a, "-port", port_text) || Flag(a, "-pid", pid) || Flag(a, "-conns", conns_text) ||
        Flag(a, "-token-file", token_file) || Flag(a, "-path", path) || Flag(a, "-hold", hold))
      continue;
    std::cerr << "usage: idle_conns -port=PORT -pid=PID [-conns=N] [-token-file=PATH] [-path=PATH] [-hold=S]\n";
    return 2;
  }
  const int port = std::atoi(port_text.c_str());
  const int conns = std::atoi(conns_text.c_str());
  if (port <= 0 || conns <= 0 || pid.empty() || RssKb(pid) < 0) {
    std::cerr << "idle_conns: need a -port, a positive -conns and the -pid of a running server\n";
    return 2;
  }
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < static_cast<rlim_t>(conns) + 16) {
    std::cerr << "idle_conns: open-file limit " << lim.rlim_cur << " is below " << conns << " (raise ulimit -n)\n";
    return 1;
  }
  std::string token;
  if (!token_file.empty()) std::getline(std::ifstream(token_file), token);
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: idle_conns\r\n";
  if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
  request += "\r\n";

  const auto settle = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
  const long before = RssKb(pid);
  std::vector<int> fds;
  fds.reserve(static_cast<std::size_t>(conns));
  for (int i = 0; i < conns; ++i) {
    const int fd = Connect(port);
    if (fd < 0) {
      std::cerr << "idle_conns: connect " << i << ": " << std::strerror(errno) << "\n";
      break;
    }
    fds.push_back(fd);
  }
  settle();
  const long connected = RssKb(pid);

  // In waves, so that the server sees many requests at once but the
  // listen and socket buffers never overflow.
  int ok = 0;
  constexpr std::size_t kWave = 64;
  for (std::size_t at = 0; at < fds.size(); at += kWave) {
    const std::size_t end = std::min(fds.size(), at + kWave);
    for (std::size_t i = at; i < end; ++i) (void)SendAll(fds[i], request);
    for (std::size_t i = at; i < end; ++i) ok += ReadReply(fds[i]) == 200 ? 1 : 0;
  }
  settle();
  const long afterOneSecond = RssKb(pid);
  // Each request's reply subject lingers subscribed for 2 s after it: what
  // the connections hold is what stays once those are gone.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long after = RssKb(pid);

  int closed = 0;
  for (const int fd : fds) {
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ++closed;
  }
  const double n = fds.empty() ? 1.0 : static_cast<double>(fds.size());
  std::cout << "conns=" << fds.size() << " ok=" << ok << " closed=" << closed << " rss_before_kb=" << before
            << " rss_connected_kb=" << connected << " rss_after_1s_kb=" << afterOneSecond << " rss_after_kb=" << after
            << " connect_only_b=" << static_cast<long>(static_cast<double>(connected - before) * 1024.0 / n)
            << " per_conn_1s_b=" << static_cast<long>(static_cast<double>(afterOneSecond - before) * 1024.0 / n)
            << " per_conn_b=" << static_cast<long>(static_cast<double>(after - before) * 1024.0 / n) << std::endl;
  std::this_thread::sleep_for(std::chrono::seconds(std::atoi(hold.c_str())));
  for (const int fd : fds) ::close(fd);
  return fds.size() == static_cast<std::size_t>(conns) && ok == conns && closed == 0 ? 0 : 1;
}
