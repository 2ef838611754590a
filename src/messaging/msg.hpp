// A NATS message as handed to handlers and returned by requests: no headers,
// the body is raw bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace apigw::messaging {

struct Msg {
  std::string subject;
  std::string reply;  // empty when none
  std::string data;
};

using MsgHandler = std::function<void(Msg&)>;

// Connection counters, of every connection the wrapper holds.
struct ConnStats {
  std::uint64_t inMsgs = 0;
  std::uint64_t outMsgs = 0;
  std::uint64_t inBytes = 0;
  std::uint64_t outBytes = 0;
  std::uint64_t reconnects = 0;
  std::uint64_t disconnects = 0;
};

}  // namespace apigw::messaging
