// Decode-and-validate of a ~4 KB QRL group body, as every create/update of a
// QRL group pays it before forwarding.
#include <benchmark/benchmark.h>

#include <string>

#include "ds/record_schema.hpp"
#include "ds/request_params.hpp"
#include "ds/rules.hpp"
#include "ds/validator.hpp"
#include "log/log.hpp"

namespace {

// The body is glued from raw string pieces, so brackets opened in one piece are closed in a later
// one: the "]}," after the second loop ends both externalRoutes and routingRules. It holds 12
// excluded domains, 6 external routes and 65 domains; changing a loop bound also changes the size
// the benchmark reports.
std::string QRLGroupBody() {
  std::string b = R"({"name":"edge-group_1","root":false,"trackLatest":true,)";
  b += R"("routingRules":{"name":"rules-1","dns":true,"http":true,"retryAfterHeader":"30s","debugHeaders":false,)";
  b += R"("historyTTL":"1h","headers":{"X-Edge":"1","X-Pool":"a"},"lookupOrder":["geo","asn","cidr"],)";
  b += R"("dnsRecordTTL":60000000000,"dnsNoOfReplies":2,"ipv4MinMask":24,"ipv6MinMask":48,"excludeDomains":[)";
  for (int i = 0; i < 12; ++i)
    b += (i ? "," : "") + std::string(R"({"fqdn":"skip)") + std::to_string(i) + R"(.example.net"})";
  b += R"(],"externalRoutes":[)";
  for (int i = 0; i < 6; ++i)
    b += (i ? "," : "") + std::string(R"({"name":"ext-)") + std::to_string(i) +
         R"(","weight":10,"cname":"cdn.example.org","baseURL":"https://cdn.example.org/","ipv4":"192.0.2.1"})";
  // Raw string and JSON escaping stack here: the text carries two backslashes and decoding leaves
  // one, so exclude arrives as ^tmp/.*,\.bak$.
  b += R"(]},"gitConfig":{"dir":"qrl/edge","mainQRL":"main.qrl","branch":"release/7.6","exclude":"^tmp/.*,\\.bak$"},)";
  b += R"("domains":[)";
  for (int i = 0; i < 65; ++i)
    b += (i ? "," : "") + std::string(R"({"fqdn":"www)") + std::to_string(i) + R"(.customer-example.com"})";
  b += R"(],"tagSets":[[{"name":"eu-west"},{"name":"tier_1"}],[{"name":"us-east"}]]})";
  return b;
}

void BM_ValidateQRLGroup(benchmark::State& state) {
  apigw::log::SetLogLevel(apigw::log::kError);
  apigw::ds::SetupCustomValidators();
  const apigw::ds::RecordSchema* record = apigw::ds::FindRecord("QRLGroup");
  apigw::ds::RequestParams p;
  p.body = QRLGroupBody();
  p.apimethod = "POST";
  p.vars.emplace_back("apiversion", "v1");
  // An untimed trial run. If the body were refused, the loop would time the refusal instead, so
  // the benchmark stops here with the message.
  if (auto err = apigw::ds::Validate(p, record, false)) {
    state.SkipWithError(err->errorMsg.c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(apigw::ds::Validate(p, record, false));
  // The iteration count is final only once the loop has ended.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.body.size()));
  state.counters["body_bytes"] = static_cast<double>(p.body.size());
}
BENCHMARK(BM_ValidateQRLGroup);

}  // namespace

BENCHMARK_MAIN();
