// Any bytes as a request body, against every record's decoder and rule check,
// and as path variables and rule values: nothing crashes or stalls, and
// Validate's answer agrees with the decoder and the rule check: "could not
// handle request" exactly when the body does not decode, else the refusal of
// patterns beyond their budget or the first failing field's message, else none.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ds/body_decode.hpp"
#include "ds/rule_check.hpp"
#include "ds/validator.hpp"
#include "json/parse.hpp"
#include "log/log.hpp"

namespace {

using namespace apigw;

constexpr std::string_view kRuleNames[] = {
    "positive", "fqdn",     "fqdn-or-wildcard", "filename",    "name",   "version",
    "time",     "method",   "tag-name",         "cidr",        "regexp", "regexps",
    "gitref",   "repopath", "location-type",    "subdecision", "int",    "url"};

void Expect(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  log::SetLogLevel(log::kQuiet);
  ds::SetupCustomValidators();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  ds::RequestParams params;
  params.apimethod = "PUT";
  params.vars = {{"apiversion", "v1"}};
  params.body.assign(bytes);

  const auto records = ds::AllRecords();
  auto parsed = json::Parse(bytes);
  for (const ds::RecordSchema* record : records) {
    const bool decodes = parsed && ds::DecodeRecord(*parsed, *record).has_value();
    const bool decodesAsList = parsed && ds::DecodeList(*parsed, *record).has_value();
    ds::RuleCheck check;
    if (decodes) {
      check = ds::CheckRecord(*parsed, *record);
      Expect(check.failures.size() == std::min(check.count, ds::RuleCheck::kMaxReported));
    }
    // Validate itself parses again: worth it for a few records only.
    if (record->name == "QRLGroup" || record->name == "CertificateTLS" || record->name == "Invalidation" ||
        record->name == "BasicInvalidationRequest" || record->name == "GeolocationRoute") {
      const auto answer = ds::Validate(params, record);
      if (!decodes) {
        Expect(answer && answer->errorMsg == "could not handle request");
      } else if (!check.Ok()) {
        // A body whose patterns overran their budget is refused as a whole.
        const std::string_view want =
            check.patternsOverBudget ? ds::kPatternsOverBudget : std::string_view(check.failures.front().message);
        Expect(answer && answer->errorMsg == want && answer->errorCode == 400);
      } else {
        Expect(!answer);
      }
      const auto listAnswer = ds::Validate(params, record, true);
      Expect(decodesAsList ? !listAnswer : listAnswer && listAnswer->errorMsg == "could not handle request");
    }
  }
  if (const auto deploy = ds::validateDeploy(params); deploy) Expect(deploy->errorCode == 400);

  // The bytes as path variables and as rule values.
  if (size <= 4096) {
    ds::RequestParams vars;
    vars.apimethod.assign(bytes);
    vars.vars = {{"apiversion", std::string(bytes)}, {"id", std::string(bytes)}, {"id2", std::string(bytes)}};
    if (const auto e = ds::ValidateParams(vars); e) Expect(e->errorCode == 400 && !e->errorMsg.empty());
    if (const auto e = ds::Validate(vars, nullptr); e) Expect(e->errorCode == 400 && !e->errorMsg.empty());
    for (const std::string_view rule : kRuleNames) Expect(ds::ApplyRule(rule, bytes).has_value());
  }
  return 0;
}
