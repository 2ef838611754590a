// The request parameter map: everything the pipeline collected about one
// request. Endpoint functions, validation, dispatch and basic invalidation
// read it; it is forwarded to the core as one JSON object.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ds/basic_invalidation.hpp"

namespace apigw::json {
class Writer;
}

namespace apigw::ds {

// Header fields as received, without Host, names in canonical form
// ("X-Forwarded-For"). An emptied list (the Authorization entry on
// authenticated routes) serialises as null.
using HeaderMap = std::map<std::string, std::vector<std::string>, std::less<>>;
using QueryMap = std::map<std::string, std::string, std::less<>>;

struct RequestParams {
  std::optional<std::string> sessionId;                   // "sessionId"
  HeaderMap headers;                                      // "headers"
  std::string clientIP;                                   // "clientIP"
  std::string body;                                       // "body", base64 in JSON
  std::vector<std::pair<std::string, std::string>> vars;  // path variables, lower-case names
  std::string apimethod;                                  // "apimethod"
  std::optional<std::string> traceId;                     // "traceId", from the trace-id step on
  std::optional<QueryMap> query;                          // "query", from the validation step on
  // "parsedBody": the basic invalidation route's body as the pipeline parsed
  // it, domain normalised; not part of the serialised map.
  std::optional<BasicInvalidationRequest> parsedBody;

  // A path variable by its lower-case name ("apiversion", "id", "id2", "aggr").
  const std::string* Var(std::string_view name) const {
    for (const auto& [k, v] : vars)
      if (k == name) return &v;
    return nullptr;
  }
};

// The serialised form: one member per present key, members sorted by name.
void WriteJSON(json::Writer& w, const RequestParams& p);
std::string ToJSON(const RequestParams& p);

}  // namespace apigw::ds
