// A NATS message as handed to handlers and returned by requests: no headers,
// the body is raw bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace apigw::messaging {

struct Msg {
  std::string Subject;
  std::string Reply;  // empty when none
  std::string Data;
};

using MsgHandler = std::function<void(Msg&)>;

// Connection counters, of every connection the wrapper holds.
struct ConnStats {
  std::uint64_t InMsgs = 0;
  std::uint64_t OutMsgs = 0;
  std::uint64_t InBytes = 0;
  std::uint64_t OutBytes = 0;
  std::uint64_t Reconnects = 0;
  std::uint64_t Disconnects = 0;
};

}  // namespace apigw::messaging
