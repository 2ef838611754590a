/*
 * Supplies the build's revision and the Server header, whose text is built once, on the first
 * call, so the returned view stays valid.
 */
#include "gateway/version.hpp"

#include <string>

#include "revision.hpp"

namespace apigw::gateway {

std::string_view Revision() { return APIGW_REVISION; }

std::string_view ServerHeader() {
  static const std::string value = kVersion.empty() || kVersion == "N/A"
                                       ? std::string("TolmereControllerAPIGW")
                                       : "TolmereControllerAPIGW/" + std::string(kVersion);
  return value;
}

}  // namespace apigw::gateway
