// How each route of the table appears in the API document. Every text and
// departure is an option of the route's row (api::RouteDoc, api::ResourceGroup);
// this only applies the usual rules where the row names none. The build-time
// generator (openapi.hpp) walks the route table through this and nothing else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/route.hpp"

namespace apigw::docs {

// The path under the base path "/api/v1" that documents the route, or nothing
// for a row marked undocumented.
std::optional<std::string> DocumentedPath(const api::Route& route);

// "accounts-all", or the row's own ("auth-oauth2-token").
std::string OperationId(const api::Route& route);
std::string_view Tag(const api::Route& route);
std::string Description(const api::Route& route);

// "RetrieveAttributes" -> "retrieve-attributes"; an acronym stays one word:
// "AgentCPUStats" -> "agent-cpu-stats".
std::string Hyphenated(std::string_view camel);

}  // namespace apigw::docs
