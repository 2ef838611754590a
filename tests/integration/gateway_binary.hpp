// Where the tests find the gateway binary built next to them.
#pragma once

#include <string>

namespace apigw::testing {

inline std::string GatewayBinary() { return APIGW_BINARY; }

}  // namespace apigw::testing
