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
  std::string AgentName;
  std::int64_t AgentID = 0;
  std::int64_t TolmereStatusCode = 0;
  std::int64_t ObjectsInvalidated = 0;
  std::string Error;  // omitted when empty
  std::int64_t RetryAttempts = 0;
  std::string Info;  // omitted when empty
};

// The reply of a basic invalidation (200, 207 and 500 alike).
struct BasicInvalidationResponse {
  std::string Status;  // "success" or "failure"
  std::vector<BasicAgentResponse> Responses;
  std::int64_t AgentDestinations = 0;
};

// What an agent reports per failed or done entry; the gateway reads these
// three members only.
struct InvalidationError {
  std::int64_t StatusCode = 0;
  std::string Error;
  std::int64_t ObjectsInvalidated = 0;
};

// An agent's reply.
struct InvalidationResponse {
  std::string AgentName;
  std::string AgentSubject;
  bool DomainFound = false;  // a QRL group with the domain is deployed on the agent
  std::vector<InvalidationError> Errors;
};

// The certificate of an agent's domain: always the empty certificate record,
// as the body records describe it.
struct EmptyCertificate {};

struct AgentDomain {
  std::int64_t ID = 0;
  std::string FQDN;
  EmptyCertificate Certificate;
};

// The invalidation record every agent is sent: the time budget as
// "executeTTL", the method, one domain, one path, the headers; every other
// member with the zero value the core's record has (empty lists and maps, null
// for what the core keeps as pointers).
struct AgentInvalidation {
  std::int64_t ID = 0;
  Duration ExecuteTTL{0};
  std::int64_t QRLGroupID = 0;
  std::string Method;
  std::vector<AgentDomain> Domains;
  std::vector<std::string> Paths;
  ds::TextMap Headers;
  std::vector<std::vector<std::string>> Tags;
  bool MonitorAgents = false;
  std::map<std::string, std::string> MonitoringReasons;
  std::int64_t AgentErrorsCount = 0;
  Duration Elapsed{0};
  std::int64_t State = 0;
  std::optional<std::vector<std::string>> KernosErrors;
  bool Keep = false;
  std::string Name;
  std::optional<std::string> CreatedAt;
  std::optional<std::string> UpdatedAt;
  std::optional<std::map<std::string, std::int64_t>> ObjectsInvalidated;
  std::optional<std::vector<boost::json::value>> MonitoredAgents;
};

// The record for one domain and path, as JSON.
std::string AgentInvalidationJSON(Duration executeTTL, std::string_view method, std::string_view fqdn,
                                  std::string_view path, const ds::TextMap& headers);

}  // namespace apigw::invalidation

namespace apigw::json {

template <>
struct Record<invalidation::BasicAgentResponse> {
  using R = invalidation::BasicAgentResponse;
  static constexpr std::string_view type_name = "ds.BasicAgentResponse";
  static constexpr auto members = std::tuple{
      Bind("agentName", &R::AgentName),
      Bind("agentID", &R::AgentID),
      Bind("tolmereStatusCode", &R::TolmereStatusCode),
      Bind("objectsInvalidated", &R::ObjectsInvalidated),
      Bind("error", &R::Error, kOmitEmpty),
      Bind("retryAttempts", &R::RetryAttempts),
      Bind("info", &R::Info, kOmitEmpty),
  };
};

template <>
struct Record<invalidation::BasicInvalidationResponse> {
  using R = invalidation::BasicInvalidationResponse;
  static constexpr std::string_view type_name = "ds.BasicInvalidationResponse";
  static constexpr auto members = std::tuple{
      Bind("status", &R::Status),
      Bind("agentResponses", &R::Responses),
      Bind("agentDestinations", &R::AgentDestinations),
  };
};

template <>
struct Record<invalidation::InvalidationError> {
  using R = invalidation::InvalidationError;
  static constexpr std::string_view type_name = "ds.InvalidationError";
  static constexpr auto members = std::tuple{
      Bind("statusCode", &R::StatusCode),
      Bind("error", &R::Error),
      Bind("objectsInvalidated", &R::ObjectsInvalidated),
  };
};

template <>
struct Record<invalidation::InvalidationResponse> {
  using R = invalidation::InvalidationResponse;
  static constexpr std::string_view type_name = "ds.InvalidationResponse";
  static constexpr auto members = std::tuple{
      Bind("agentName", &R::AgentName),
      Bind("agentSubject", &R::AgentSubject),
      Bind("domainFound", &R::DomainFound),
      Bind("errors", &R::Errors),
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
  static constexpr std::string_view type_name = "ds.Domain";
  static constexpr auto members = std::tuple{
      Bind("id", &R::ID),
      Bind("fqdn", &R::FQDN),
      Bind("certificate", &R::Certificate),
  };
};

template <>
struct Record<invalidation::AgentInvalidation> {
  using R = invalidation::AgentInvalidation;
  static constexpr std::string_view type_name = "ds.Invalidation";
  static constexpr auto members = std::tuple{
      Bind("id", &R::ID),
      Bind<DurationText>("executeTTL", &R::ExecuteTTL),
      Bind("qrlGroupId", &R::QRLGroupID),
      Bind("method", &R::Method),
      Bind("domains", &R::Domains),
      Bind("paths", &R::Paths),
      Bind("headers", &R::Headers),
      Bind("tags", &R::Tags),
      Bind("monitorAgents", &R::MonitorAgents),
      Bind("monitoringReasons", &R::MonitoringReasons),
      Bind("agentErrorsCount", &R::AgentErrorsCount),
      Bind<DurationText>("duration", &R::Elapsed),
      Bind("state", &R::State),
      Bind("kernosErrors", &R::KernosErrors),
      Bind("keep", &R::Keep),
      Bind("name", &R::Name),
      Bind("createdAt", &R::CreatedAt),
      Bind("updatedAt", &R::UpdatedAt),
      Bind("objectsInvalidated", &R::ObjectsInvalidated),
      Bind("monitoredAgents", &R::MonitoredAgents),
  };
};

}  // namespace apigw::json
