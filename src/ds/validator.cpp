#include "ds/validator.hpp"

#include <charconv>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "ds/body_decode.hpp"
#include "ds/rule_check.hpp"
#include "helpers/format.hpp"
#include "json/parse.hpp"
#include "log/escape.hpp"
#include "log/log.hpp"
#include "log/rate_limit.hpp"

namespace apigw::ds {
namespace {

ErrorMsg BadRequest(std::string message) {
  ErrorMsg e;
  e.errorMsg = std::move(message);
  e.errorCode = 400;
  return e;
}

std::string_view Shortened(std::string_view s) { return s.size() > 64 ? s.substr(0, 64) : s; }

bool ParseInt64(std::string_view s, std::int64_t& out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// A path identifier as the request model reads it: an optional "-", then
// decimal digits (leading zeros allowed), within 64 bits.
Result<> CheckIdentifier(std::string_view name, std::string_view text) {
  const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  const bool wellFormed = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (!wellFormed) {
    return Fail(Sprintf("json: invalid use of ,string struct tag, trying to unmarshal %q into int64", Shortened(text)));
  }
  std::int64_t n = 0;
  if (!ParseInt64(text, n)) {
    return Fail(Sprintf("json: cannot unmarshal number %s into field %s of type int64", Shortened(text), name));
  }
  return {};
}

// The id as the endpoints convert it: decimal with an optional sign.
bool IsValidId(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return false;
  }
  std::int64_t n = 0;
  return ParseInt64(text, n);
}

// Every line below is caused by a client's request: each message is rate
// limited. Client text the messages quote with %q is escaped already; a rule
// failure names the value bare, so it is escaped here and cannot close the
// map or add a field.
log::RateLimit requestModelLines, givenModelLines, cvarsLines, structLines, patternLines;

void LogFailures(log::RateLimit& limit, log::Format format, std::span<const RuleFailure> failures, std::size_t count) {
  if (!log::Enabled(log::kWarning)) return;
  std::map<std::string, std::string> byField;
  std::string overall;
  for (const auto& f : failures) {
    const std::string message = log::FieldEscaped(f.message);
    byField.emplace(f.field, message);
    if (!overall.empty()) overall += ';';
    overall += f.field;
    overall += ": ";
    overall += message;
  }
  if (count > failures.size()) AppendSprintf(overall, ";(%d more)", count - failures.size());
  log::Limited(limit, log::kWarning, format, byField, overall);
}

// The request model's own rules: `version` on "apiVersion", `method` on
// "apiMethod"; the first failing field's message.
std::optional<ErrorMsg> CheckModel(const RequestParams& params) {
  const std::string* version = params.Var("apiversion");
  const std::string_view versionText = version != nullptr ? std::string_view(*version) : std::string_view();
  RuleFailure failures[2];
  std::size_t n = 0;
  if (auto m = CheckRules("version", versionText, versionText.empty())) failures[n++] = {"apiVersion", std::move(*m)};
  if (auto m = CheckRules("method", params.apimethod, params.apimethod.empty())) {
    failures[n++] = {"apiMethod", std::move(*m)};
  }
  if (n == 0) return std::nullopt;
  LogFailures(requestModelLines, "failed to validate request model: %v, %v", std::span(failures, n), n);
  return BadRequest(std::move(failures[0].message));
}

}  // namespace

std::optional<ErrorMsg> ValidateParams(const RequestParams& params) {
  for (const std::string_view name : {"id", "id2"}) {
    const std::string* text = params.Var(name);
    if (text == nullptr) continue;
    if (auto r = CheckIdentifier(name, *text); !r) {
      log::Limited(cvarsLines, log::kError, "failed to unmarshal cvars to request: %v", r.error());
      return BadRequest("failed to handle request parameters");
    }
  }
  return CheckModel(params);
}

std::optional<ErrorMsg> Validate(const RequestParams& params, const RecordSchema* record, bool list) {
  if (const std::string* id = params.Var("id"); id != nullptr && !IsValidId(*id)) return BadRequest("not a valid id");
  if (auto e = CheckModel(params)) return e;
  return ValidateBody(params, record, list);
}

std::optional<ErrorMsg> ValidateBody(const RequestParams& params, const RecordSchema* record, bool list) {
  if (record == nullptr) return std::nullopt;
  auto body = json::Parse(params.body);
  Result<> decoded = body ? (list ? DecodeList(*body, *record) : DecodeRecord(*body, *record)) : Fail(body.error());
  if (!decoded) {
    log::Limited(structLines, log::kWarning, "failed to marshal to struct: %v", decoded.error());
    return BadRequest("could not handle request");
  }
  // A list is refused as a whole by the rule check without naming a field,
  // and such a failure lets the request pass.
  if (list) return std::nullopt;
  const RuleCheck check = CheckRecord(*body, *record);
  if (check.Ok()) return std::nullopt;
  if (check.patternsOverBudget) {
    log::Limited(patternLines, log::kWarning,
                 "refused a body whose regular expressions exceed what one request may compile");
    return BadRequest(std::string(kPatternsOverBudget));
  }
  LogFailures(givenModelLines, "failed to validate given model: %v, %v", check.failures, check.count);
  return BadRequest(check.failures.front().message);
}

std::optional<ErrorMsg> validateDeploy(const RequestParams& params) {
  return ValidateBody(params, params.body.empty() ? nullptr : &kDeployBody);
}

}  // namespace apigw::ds
