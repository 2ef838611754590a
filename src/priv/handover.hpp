// The channel between a root supervisor and its copy, a SOCK_SEQPACKET
// socket pair whose copy end is descriptor 9. The supervisor greets each new
// copy with the listening sockets it holds (so that a reload never closes a
// port and no connection is refused) and the count of reloads so far; the
// copy hands up the listening sockets it opened itself and says when it is
// ready to serve, whereupon the supervisor lets the copy it replaces drain.
// A copy without a supervisor finds no channel and does none of it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace apigw::priv {

inline constexpr int kChannelFD = 9;

// One message: a short text and at most one descriptor (SCM_RIGHTS).
bool SendMessage(int channel, std::string_view text, int fd = -1);
struct Message {
  std::string text;
  int fd = -1;  // the receiver's, to close
};
// The next message; none at the end of the stream or on an error.
std::optional<Message> ReceiveMessage(int channel);

// The copy's side. The first call reads the supervisor's greeting (at most
// two seconds); a process whose descriptor 9 is not a channel to its parent
// is not supervised.
struct Greeting {
  bool supervised = false;
  std::uint64_t reloads = 0;                          // made by the supervisor before this copy
  std::map<std::string, int, std::less<>> listeners;  // "api", "management": listening sockets
};
const Greeting& SupervisorGreeting();
// A listening socket the supervisor holds for `name`, taken over once.
std::optional<int> TakeInheritedListener(std::string_view name);
// Gives the supervisor a duplicate of a listening socket opened here.
void HandUpListener(std::string_view name, int fd);
// Tells the supervisor that this copy serves (once).
void TellReady();

}  // namespace apigw::priv
