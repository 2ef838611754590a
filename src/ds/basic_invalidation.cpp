#include "ds/basic_invalidation.hpp"

#include <charconv>

#include "ds/body_decode.hpp"
#include "ds/record_schema.hpp"
#include "ds/rule_check.hpp"
#include "helpers/format.hpp"
#include "json/parse.hpp"

namespace apigw::ds {
namespace {

// A member's value as its rules see it (rule_check.hpp): integers as decimal
// text, booleans as "true" or "false". Rules on other kinds are not checked
// there either (the schema test holds records to that).
template <class M>
std::optional<std::string> CheckMember(std::string_view rules, const M& v) {
  if constexpr (std::is_same_v<M, std::string>) {
    return CheckRules(rules, v, v.empty());
  } else if constexpr (std::is_same_v<M, bool>) {
    return CheckRules(rules, v ? "true" : "false", !v);
  } else if constexpr (std::is_same_v<M, std::int64_t>) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    return CheckRules(rules, std::string_view(digits, static_cast<std::size_t>(end - digits)), v == 0);
  } else {
    return std::nullopt;
  }
}

}  // namespace

Result<BasicInvalidationRequest> ParseBasicInvalidationRequest(std::string_view body) {
  auto v = json::Parse(body);
  if (!v) return Fail(std::move(v.error()));
  // The body decoder's checks and error texts, as for every body record.
  if (auto r = DecodeRecord(*v, kBasicInvalidationRequest); !r) return Fail(std::move(r.error()));
  BasicInvalidationRequest out;
  if (auto r = json::Codec<BasicInvalidationRequest>::Read(*v, out); !r) return Fail(std::move(r.error()));
  return out;
}

std::optional<std::string> CheckBasicInvalidationRequest(const BasicInvalidationRequest& r) {
  std::optional<std::string> failed;
  json::ForEachMember<BasicInvalidationRequest>([&](const auto& m) {
    if (failed || m.rules.empty()) return;
    failed = CheckMember(m.rules, r.*(m.field));
  });
  if (failed) return failed;
  // A request fans out to every agent of a domain: its cost stays bounded.
  if (r.retries > kMaxRetries) return Sprintf("retries must not be more than %d", kMaxRetries);
  if (r.attemptTtl < Duration(0) || r.attemptTtl > kMaxAttemptTTL) {
    return Sprintf("attemptTTL must be between 0s and %v", FormatDuration(kMaxAttemptTTL));
  }
  return std::nullopt;
}

}  // namespace apigw::ds
