// The body of a basic invalidation request, its decoding and its checks. The
// records exchanged with the agents are invalidation/records.hpp.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "helpers/duration.hpp"
#include "helpers/error.hpp"
#include "json/record.hpp"

namespace apigw::ds {

using TextMap = std::map<std::string, std::string, std::less<>>;

// The body of POST /invalidations/basic.
struct BasicInvalidationRequest {
  std::string domain;
  std::int64_t retries = 0;  // extra attempts per agent after the first
  Duration attemptTtl{0};    // budget per agent over all its attempts; 0: 3s
  TextMap headers;
  std::string method;
  std::string path;
  bool broadcast = false;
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

}  // namespace apigw::ds

namespace apigw::json {

// The one description of the body: the body record table (records.cpp) takes
// its fields from here, so decoding, the rules and the document follow it.
template <>
struct Record<ds::BasicInvalidationRequest> {
  using R = ds::BasicInvalidationRequest;
  static constexpr std::string_view kTypeName = "BasicInvalidationRequest";
  static constexpr auto kMembers = std::tuple{
      Bind("domain", &R::domain).Rules("required~domain is required,fqdn"),
      Bind("retries", &R::retries).Rules("int,positive"),
      Bind<DurationText>("attemptTTL", &R::attemptTtl),
      Bind("headers", &R::headers),
      Bind("method", &R::method).Rules("required~method is required"),
      Bind("path", &R::path).Rules("required~path is required"),
      Bind("broadcast", &R::broadcast),
  };
};

}  // namespace apigw::json
