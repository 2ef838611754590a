/*
 * Carries short texts, each with at most one descriptor, between the supervisor and its copy, and
 * keeps the copy's record of that exchange. SendMessage and ReceiveMessage serve both ends. On the
 * copy's side, taking a listener, handing one up and reporting ready all go through
 * SupervisorGreeting first, which reads the greeting once and keeps it; `mu` guards that record.
 */
#include "priv/handover.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>

#include "log/log.hpp"

namespace apigw::priv {
namespace {

constexpr std::size_t kMaxText = 256;

// Descriptor 9 may be something unrelated in a process started by hand, so both the socket type
// and the peer must match. For a socket pair the kernel records the process that created it, which
// for a copy is its parent.
bool IsChannelToParent(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_SEQPACKET) return false;
  ucred peer{};
  len = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.pid == getppid();
}

std::mutex mu;
Greeting greeting;
bool greeted = false;
bool ready_told = false;

// Runs with `mu` held. Listeners received before a timeout or a closed channel stay in the
// greeting.
void ReadGreeting() {
  if (!IsChannelToParent(kChannelFD)) return;
  greeting.supervised = true;
  while (true) {
    pollfd p{.fd = kChannelFD, .events = POLLIN, .revents = 0};
    if (poll(&p, 1, 2000) <= 0) {
      log::Warning("no greeting from the supervisor: serving without its sockets");
      return;
    }
    auto m = ReceiveMessage(kChannelFD);
    if (!m) return;
    const std::string_view t = m->text;
    if (t == "end") return;
    if (t.starts_with("listen ") && m->fd >= 0) {
      greeting.listeners[std::string(t.substr(7))] = m->fd;
      continue;
    }
    if (t.starts_with("reloads ")) {
      // Text without a number after the prefix leaves the count at 0.
      std::from_chars(t.data() + 8, t.data() + t.size(), greeting.reloads);
    }
    if (m->fd >= 0) close(m->fd);
  }
}

}  // namespace

bool SendMessage(int channel, std::string_view text, int fd) {
  iovec iov{const_cast<char*>(text.data()), text.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
  if (fd >= 0) {
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  ssize_t n;
  // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that could end
  // the process.
  while ((n = sendmsg(channel, &msg, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(text.size());
}

std::optional<Message> ReceiveMessage(int channel) {
  std::array<char, kMaxText> text{};
  iovec iov{text.data(), text.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 4)> control{};
  msg.msg_control = control.data();
  msg.msg_controllen = control.size();
  ssize_t n;
  while ((n = recvmsg(channel, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  // Zero is the end of the stream, so an empty text cannot be told from it and must not be sent.
  if (n <= 0) return std::nullopt;
  Message out{std::string(text.data(), static_cast<std::size_t>(n)), -1};
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // cmsg_len counts the header too: 20 bytes less a 16-byte header leaves one 4-byte descriptor.
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      if (out.fd < 0) out.fd = fd;
      else close(fd);  // one per message: more is a peer's mistake
    }
  }
  return out;
}

const Greeting& SupervisorGreeting() {
  std::lock_guard lock(mu);
  if (!greeted) {
    // Set before reading, so a greeting that timed out is not waited for again.
    greeted = true;
    ReadGreeting();
  }
  return greeting;
}

std::optional<int> TakeInheritedListener(std::string_view name) {
  SupervisorGreeting();
  // Locked only after SupervisorGreeting has returned, since it takes the same non-recursive
  // mutex.
  std::lock_guard lock(mu);
  auto it = greeting.listeners.find(name);
  if (it == greeting.listeners.end()) return std::nullopt;
  const int fd = it->second;
  greeting.listeners.erase(it);
  return fd;
}

void HandUpListener(std::string_view name, int fd) {
  if (!SupervisorGreeting().supervised) return;
  if (!SendMessage(kChannelFD, "listen " + std::string(name), fd))
    log::Warning("could not hand the %s listener up to the supervisor: %s", name, std::string_view(strerror(errno)));
}

// Call only once this copy accepts work: on "ready" the supervisor sends the copy it replaces
// SIGUSR2.
void TellReady() {
  if (!SupervisorGreeting().supervised) return;
  std::lock_guard lock(mu);
  if (ready_told) return;
  ready_told = true;
  SendMessage(kChannelFD, "ready");
}

}  // namespace apigw::priv
