#include "gateway/version.hpp"

#include "revision.hpp"

namespace apigw::gateway {

std::string_view Revision() { return APIGW_REVISION; }

}  // namespace apigw::gateway
