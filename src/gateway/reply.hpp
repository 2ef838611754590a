// Every reply of the request path is written here: the two error writers
// (apiError, Respond), the refusals of the pipeline, the core's answer with
// its content type, count header and gzip, and basic invalidation's result.
#pragma once

#include <string_view>
#include <variant>

#include "ds/error_msg.hpp"
#include "ds/request_params.hpp"
#include "gateway/core_call.hpp"
#include "helpers/error.hpp"
#include "http/response.hpp"
#include "invalidation/fan_out.hpp"

namespace apigw::gateway {

// Status, then an ErrorMsg with the message, the status as "errorCode" and
// the trace id when given.
void apiError(http::Response& w, int status, std::string_view message, std::string_view traceId = {});
// The same with the status of the error's kind.
void apiError(http::Response& w, const Error& err);
// Status ErrorCode (500 when it is not an HTTP status), then the record
// without "errorCode" and "data".
void Respond(http::Response& w, ds::ErrorMsg e);
// Logs "failed to write response, %v" at warning level: for replies whose
// loss is worth a line (see http::Response::SetWriteFailed).
void LogReplyLost(const Error& err);

// Why a request is answered before its endpoint forwards it: the gateway's
// own error, written by apiError with the status of its kind, or a record
// from validation, relayed by Respond.
using Refusal = std::variant<Error, ds::ErrorMsg>;
template <class T = void>
using StepResult = std::expected<T, Refusal>;

inline std::unexpected<Refusal> Refuse(ErrorKind kind, std::string message) {
  return std::unexpected<Refusal>(std::in_place, Error(std::move(message), kind));
}
inline std::unexpected<Refusal> Refuse(ds::ErrorMsg record) {
  return std::unexpected<Refusal>(std::in_place, std::move(record));
}

void WriteRefusal(http::Response& w, Refusal refusal);

// A refused refresh token: the status alone, no body.
void WriteStatusOnly(http::Response& w, int status);

// The reply to a forwarded request:
// - the call failed: 500 and a record with the trace id and the error's text;
// - the core refused: its record, with its status;
// - otherwise the data, as JSON (with X-Query-Count when the core counted)
//   or, for Format "prom", as plain text; gzip-compressed when the client
//   accepts it and the body is over 1024 bytes. Data that cannot be encoded
//   gives 500 and no body; a failed compression writes neither status nor body.
void WriteCoreReply(http::Response& w, Result<CoreReply> reply, const ds::RequestParams& p, std::string_view subject,
                    Success success);

// Basic invalidation's aggregated result, or its refusal.
void WriteBasicInvalidation(http::Response& w, const invalidation::FanOutResult& result);

}  // namespace apigw::gateway
