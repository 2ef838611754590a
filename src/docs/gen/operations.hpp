// How each route of the table appears in the API document: its documented
// path (the few places where the document departs from the registered path),
// its tag, operation id and texts. The build-time generator (openapi.hpp)
// walks the route table through this and nothing else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/route.hpp"

namespace apigw::docs {

// Per resource group: the tag, the operation id prefix and the record the
// group's listing, reads and creations return (empty when none is known).
struct GroupDoc {
  std::string_view handler;   // "AccountHandler"
  std::string_view tag;       // "Accounts"
  std::string_view idPrefix;  // "accounts"
  std::string_view record;    // "Account"
  std::string_view noun;      // "account"
  std::string_view nouns;     // "accounts"
};

// The group of a handler class, or nullptr for a class the document does not know.
const GroupDoc* FindGroup(std::string_view handler);

// The path under the base path "/api/v1" that documents the route, or nothing
// for a route left out of the document: the statistics rows with an {aggr}
// segment and the listing of a file's versions without a version id.
std::optional<std::string> DocumentedPath(const api::Route& route);

// "accounts-all", "auth-oauth2-token", "debug-system".
std::string OperationId(const api::Route& route, const GroupDoc& group);
std::string_view Tag(const api::Route& route, const GroupDoc& group);
std::string Summary(const api::Route& route, const GroupDoc& group);
std::string Description(const api::Route& route, const GroupDoc& group);

// "RetrieveAttributes" -> "retrieve-attributes"; an acronym stays one word:
// "AgentCPUStats" -> "agent-cpu-stats".
std::string Hyphenated(std::string_view camel);

}  // namespace apigw::docs
