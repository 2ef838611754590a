// Build constants: the version sent to the core, in the ping, the debug report
// and the Server header, and the source revision fixed at build time.
#pragma once

#include <string_view>

namespace apigw::gateway {

inline constexpr std::string_view kVersion = "7.6.0";

// 40 hexadecimal digits of the source revision the binary was built from.
std::string_view Revision();

// The Server header of every reply: "TolmereControllerAPIGW/7.6.0", or the
// product name alone for a build without a version.
std::string_view ServerHeader();

}  // namespace apigw::gateway
