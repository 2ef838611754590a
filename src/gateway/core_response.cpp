#include "gateway/core_response.hpp"

namespace apigw::gateway {

Result<CoreResponse> DecodeResponse(const boost::json::value& v) {
  CoreResponse r;
  if (v.is_null()) return r;
  if (!v.is_object()) return Fail("json: cannot unmarshal value into value of type Response");
  // Member errors name their path from the record: "field Response.Error.errorCode".
  if (auto read = json::Codec<CoreResponse>::ReadMembers(v.get_object(), r); !read) {
    return Fail(json::InMember(std::move(read.error()), "Response"));
  }
  return r;
}

}  // namespace apigw::gateway
