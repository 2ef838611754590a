// The records of a basic invalidation between the gateway and the agents: the
// invalidation record every agent is sent, the agent's reply, and the combined
// reply to the client.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ds/basic_invalidation.hpp"
#include "helpers/duration.hpp"
#include "json/record.hpp"

namespace apigw::invalidation {

// One agent's outcome in the reply.
struct BasicAgentResponse {
  std::string agentName;
  std::int64_t agentId = 0;
  std::int64_t tolmereStatusCode = 0;
  std::int64_t objectsInvalidated = 0;
  std::string error;  // omitted when empty
  std::int64_t retryAttempts = 0;
  std::string info;  // omitted when empty
};

// The reply of a basic invalidation (200, 207 and 500 alike).
struct BasicInvalidationResponse {
  std::string status;  // "success" or "failure"
  std::vector<BasicAgentResponse> responses;
  std::int64_t agentDestinations = 0;
};

// What an agent reports per failed or done entry; the gateway reads these
// three members only.
struct InvalidationError {
  std::int64_t statusCode = 0;
  std::string error;
  std::int64_t objectsInvalidated = 0;
};

// An agent's reply.
struct InvalidationResponse {
  std::string agentName;
  std::string agentSubject;
  bool domainFound = false;  // a QRL group with the domain is deployed on the agent
  std::vector<InvalidationError> errors;
};

// The certificate of an agent's domain: always the empty certificate record,
// as the body records describe it.
struct EmptyCertificate {};

struct AgentDomain {
  std::int64_t id = 0;
  std::string fqdn;
  EmptyCertificate certificate;
};

// The invalidation record every agent is sent: the time budget as
// "executeTTL", the method, one domain, one path, the headers; every other
// member with the zero value the core's record has (empty lists and maps, null
// for what the core keeps as pointers).
struct AgentInvalidation {
  std::int64_t id = 0;
  Duration executeTtl{0};
  std::int64_t qrlGroupId = 0;
  std::string method;
  std::vector<AgentDomain> domains;
  std::vector<std::string> paths;
  ds::TextMap headers;
  std::vector<std::vector<std::string>> tags;
  bool monitorAgents = false;
  std::map<std::string, std::string> monitoringReasons;
  std::int64_t agentErrorsCount = 0;
  Duration elapsed{0};
  std::int64_t state = 0;
  std::optional<std::vector<std::string>> kernosErrors;
  bool keep = false;
  std::string name;
  std::optional<std::string> createdAt;
  std::optional<std::string> updatedAt;
  std::optional<std::map<std::string, std::int64_t>> objectsInvalidated;
  std::optional<std::vector<boost::json::value>> monitoredAgents;
};

// The record for one domain and path, as JSON.
std::string AgentInvalidationJSON(Duration executeTTL, std::string_view method, std::string_view fqdn,
                                  std::string_view path, const ds::TextMap& headers);

}  // namespace apigw::invalidation

namespace apigw::json {

template <>
struct Record<invalidation::BasicAgentResponse> {
  using R = invalidation::BasicAgentResponse;
  static constexpr std::string_view kTypeName = "ds.BasicAgentResponse";
  static constexpr auto kMembers = std::tuple{
      Bind("agentName", &R::agentName),
      Bind("agentID", &R::agentId),
      Bind("tolmereStatusCode", &R::tolmereStatusCode),
      Bind("objectsInvalidated", &R::objectsInvalidated),
      Bind("error", &R::error, kOmitEmpty),
      Bind("retryAttempts", &R::retryAttempts),
      Bind("info", &R::info, kOmitEmpty),
  };
};

template <>
struct Record<invalidation::BasicInvalidationResponse> {
  using R = invalidation::BasicInvalidationResponse;
  static constexpr std::string_view kTypeName = "ds.BasicInvalidationResponse";
  static constexpr auto kMembers = std::tuple{
      Bind("status", &R::status),
      Bind("agentResponses", &R::responses),
      Bind("agentDestinations", &R::agentDestinations),
  };
};

template <>
struct Record<invalidation::InvalidationError> {
  using R = invalidation::InvalidationError;
  static constexpr std::string_view kTypeName = "ds.InvalidationError";
  static constexpr auto kMembers = std::tuple{
      Bind("statusCode", &R::statusCode),
      Bind("error", &R::error),
      Bind("objectsInvalidated", &R::objectsInvalidated),
  };
};

template <>
struct Record<invalidation::InvalidationResponse> {
  using R = invalidation::InvalidationResponse;
  static constexpr std::string_view kTypeName = "ds.InvalidationResponse";
  static constexpr auto kMembers = std::tuple{
      Bind("agentName", &R::agentName),
      Bind("agentSubject", &R::agentSubject),
      Bind("domainFound", &R::domainFound),
      Bind("errors", &R::errors),
  };
};

// Written as the empty certificate record; never read.
template <>
struct Codec<invalidation::EmptyCertificate> {
  static void Write(Writer& w, const invalidation::EmptyCertificate&);
};

template <>
struct Record<invalidation::AgentDomain> {
  using R = invalidation::AgentDomain;
  static constexpr std::string_view kTypeName = "ds.Domain";
  static constexpr auto kMembers = std::tuple{
      Bind("id", &R::id),
      Bind("fqdn", &R::fqdn),
      Bind("certificate", &R::certificate),
  };
};

template <>
struct Record<invalidation::AgentInvalidation> {
  using R = invalidation::AgentInvalidation;
  static constexpr std::string_view kTypeName = "ds.Invalidation";
  static constexpr auto kMembers = std::tuple{
      Bind("id", &R::id),
      Bind<DurationText>("executeTTL", &R::executeTtl),
      Bind("qrlGroupId", &R::qrlGroupId),
      Bind("method", &R::method),
      Bind("domains", &R::domains),
      Bind("paths", &R::paths),
      Bind("headers", &R::headers),
      Bind("tags", &R::tags),
      Bind("monitorAgents", &R::monitorAgents),
      Bind("monitoringReasons", &R::monitoringReasons),
      Bind("agentErrorsCount", &R::agentErrorsCount),
      Bind<DurationText>("duration", &R::elapsed),
      Bind("state", &R::state),
      Bind("kernosErrors", &R::kernosErrors),
      Bind("keep", &R::keep),
      Bind("name", &R::name),
      Bind("createdAt", &R::createdAt),
      Bind("updatedAt", &R::updatedAt),
      Bind("objectsInvalidated", &R::objectsInvalidated),
      Bind("monitoredAgents", &R::monitoredAgents),
  };
};

}  // namespace apigw::json
