// Request validation: what the gateway refuses before anything reaches the
// core. The pipeline calls ValidateParams on every request; every
// body-taking endpoint then calls ValidateBody with its body record (or
// validateDeploy) before forwarding. Every refusal is an
// ErrorMsg with ErrorCode 400 and one message; validation changes nothing and
// what is forwarded is always the raw body.
#pragma once

#include <optional>
#include <string_view>

#include "ds/error_msg.hpp"
#include "ds/record_schema.hpp"
#include "ds/request_params.hpp"
#include "ds/rules.hpp"

namespace apigw::ds {

// The path identifiers must be integers ("failed to handle request
// parameters"), the API version and the method must pass their rules.
std::optional<ErrorMsg> ValidateParams(const RequestParams& params);

// The refusal of a body whose regular expressions are more than one request
// may have compiled (PatternBudget in rules.hpp).
inline constexpr std::string_view kPatternsOverBudget =
    "the regular expressions in the request body are too many or too large to check";

// The "id" must read as an integer ("not a valid id") and the version and
// method pass their rules; then, with a record, the body must decode into it
// ("could not handle request") and pass its rules. With `list` the body is a
// JSON array of the record: decoded, but its rules are not applied.
std::optional<ErrorMsg> Validate(const RequestParams& params, const RecordSchema* record, bool list = false);
// The body part of Validate alone, for a request whose parameters
// ValidateParams has already accepted (which implies the rest of Validate).
std::optional<ErrorMsg> ValidateBody(const RequestParams& params, const RecordSchema* record, bool list = false);

// The optional body of QRL group deploy, compile, compile-files and validate:
// none at all, or {"gitSHA": <git ref>}.
std::optional<ErrorMsg> validateDeploy(const RequestParams& params);

}  // namespace apigw::ds
