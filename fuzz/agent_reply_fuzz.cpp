// What reaches the gateway from outside on a basic invalidation: the agent's
// reply, decoded into InvalidationResponse, and the client's request body,
// parsed and checked. Nothing may crash, and a reply that decodes must come
// out the same after writing and reading it again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ds/basic_invalidation.hpp"
#include "invalidation/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  apigw::invalidation::InvalidationResponse reply;
  if (apigw::json::Unmarshal(bytes, reply)) {
    const std::string again = apigw::json::Marshal(reply);
    apigw::invalidation::InvalidationResponse back;
    if (!apigw::json::Unmarshal(again, back) || apigw::json::Marshal(back) != again) __builtin_trap();
  }

  if (auto req = apigw::ds::ParseBasicInvalidationRequest(bytes)) {
    (void)apigw::ds::CheckBasicInvalidationRequest(*req);
    (void)apigw::invalidation::AgentInvalidationJSON(req->attemptTtl, req->method, req->domain, req->path,
                                                     req->headers);
  }
  return 0;
}
