// Where the tests find the gateway binary: the one built next to them, or
// $APIGW_BINARY (to run the same tests against another build of it).
#pragma once

#include <cstdlib>
#include <string>

namespace apigw::testing {

inline std::string GatewayBinary() {
  const char* other = std::getenv("APIGW_BINARY");
  return other != nullptr && *other != '\0' ? other : APIGW_BINARY;
}

// The gateway whose NATS sockets are served by the client library's own
// threads instead of a request loop.
inline std::string LibraryThreadsGatewayBinary() { return APIGW_LIBTHREADS_BINARY; }

}  // namespace apigw::testing
