// The records of a basic invalidation: the request body the client sends,
// the invalidation record the gateway sends every agent, the agent's reply,
// and the combined reply to the client.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/duration.hpp"
#include "helpers/error.hpp"
#include "json/codec.hpp"

namespace apigw::ds {

using TextMap = std::map<std::string, std::string, std::less<>>;

// The body of POST /invalidations/basic.
struct BasicInvalidationRequest {
  std::string Domain;
  std::int64_t Retries = 0;  // extra attempts per agent after the first
  Duration AttemptTTL{0};    // budget per agent over all its attempts; 0: 3s
  TextMap Headers;
  std::string Method;
  std::string Path;
  bool Broadcast = false;
};

// Decodes a body as its record reads it (body_decode.hpp): member names
// without regard to case, every member of its field's type, "attemptTTL" a
// number of nanoseconds or a duration text ("invalid duration %v"). Errors
// are the decoder's.
Result<BasicInvalidationRequest> ParseBasicInvalidationRequest(std::string_view body);

// The record's rules (domain required and a valid name, method and path
// required, retries not negative), and the gateway's bounds on what one
// request may cost: at most kMaxRetries retries, an attemptTTL from 0 to
// kMaxAttemptTTL. The message of the first failure, or none.
inline constexpr std::int64_t kMaxRetries = 100;
inline constexpr Duration kMaxAttemptTTL = std::chrono::minutes(5);
std::optional<std::string> CheckBasicInvalidationRequest(const BasicInvalidationRequest& r);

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

// The invalidation record every agent is sent, as JSON: the time budget as
// "executeTTL", the method, one domain, one path, the headers; every other
// member of the record with its zero value.
std::string AgentInvalidationJSON(Duration executeTTL, std::string_view method, std::string_view fqdn,
                                  std::string_view path, const TextMap& headers);

}  // namespace apigw::ds

namespace apigw::json {

template <>
struct Codec<ds::BasicAgentResponse> {
  static void Write(Writer& w, const ds::BasicAgentResponse& r);
};

template <>
struct Codec<ds::BasicInvalidationResponse> {
  static void Write(Writer& w, const ds::BasicInvalidationResponse& r);
};

template <>
struct Codec<ds::InvalidationError> {
  static void Write(Writer& w, const ds::InvalidationError& e);
  static Result<> Read(const boost::json::value& v, ds::InvalidationError& e);
};

template <>
struct Codec<ds::InvalidationResponse> {
  static void Write(Writer& w, const ds::InvalidationResponse& r);
  static Result<> Read(const boost::json::value& v, ds::InvalidationResponse& r);
};

}  // namespace apigw::json
