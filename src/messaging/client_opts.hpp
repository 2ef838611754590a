// ClientOpts: the gateway's NATS settings as an ordered list of named option
// steps. The list is built once at start-up and applied to the client
// library's options by ConnectNats, every time a connection is attempted;
// errors of a step (unreadable certificate files and the like) surface there.
#pragma once

#include <nats/nats.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/duration.hpp"
#include "helpers/error.hpp"

namespace apigw::messaging {

// What a step writes to.
struct NatsOptionTarget {
  natsOptions* opts = nullptr;
  // The client library has no "connected" callback: ConnectNats logs the
  // first connection itself when a step asks for it.
  bool logConnected = false;
  // The library takes one handler per event, and ConnectNats needs the
  // disconnected, reconnected and closed ones itself: it calls these from
  // its own.
  natsConnectionHandler disconnected = nullptr;
  natsConnectionHandler reconnected = nullptr;
  natsConnectionHandler closed = nullptr;
};

struct NatsOption {
  std::string name;   // what the step sets, e.g. "reconnect wait"
  std::string value;  // its value as text, secrets masked
  std::function<Result<>(NatsOptionTarget&)> apply;
};
using NatsOptions = std::vector<NatsOption>;

inline constexpr std::string_view kClientInboxPrefix = "_INBOX.controller";

struct ClientOptsResult {
  NatsOptions options;
  std::string name;  // "<component>-<hostname>-<pid>"
  std::optional<Error> err;
};

// Errors, checked in this order after the TLS and token steps: "time between
// reconnects cannot be 0", "ping interval cannot be 0", "connect timeout
// cannot be 0"; the list built so far comes back with the error.
ClientOptsResult ClientOpts(Duration connectTimeout, Duration reconnectWait, Duration pingInterval,
                            std::string_view caFile, std::string_view certFile, std::string_view keyFile,
                            std::string_view token, std::string_view componentName, bool insecure, int maxPingsOut);

// Text of a client library status in the gateway's error style: "nats: timeout".
Error NatsStatusError(natsStatus s);

}  // namespace apigw::messaging
