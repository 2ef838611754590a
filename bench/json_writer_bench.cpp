// Cost of relaying the core's "RespData": Writer::Value on a ~10 KB listing
// (nested records, texts with some escapes, integers and fractions), alone and
// together with the Parse that precedes it.
#include <benchmark/benchmark.h>

#include <string>

#include <boost/json/value.hpp>

#include "json/parse.hpp"
#include "json/writer.hpp"

namespace {

// A listing of domain-like records, members in the core's struct order (not
// sorted), so the writer's sorting is part of the cost.
std::string ListingText() {
  std::string s = "[";
  for (int i = 0; i < 16; ++i) {
    if (i) s += ',';
    const std::string n = std::to_string(i);
    s += R"({"id":)" + std::to_string(1000 + i) + R"(,"name":"www-)" + n + R"(.example.com",)";
    s += R"("active":true,"createdAt":"2024-03-0)" + std::to_string(i % 9 + 1) + R"(T12:00:00Z",)";
    s += R"("description":"Origin <primary> & fallback\nline two\t\"quoted\" caf\u00e9",)";
    s += R"("weight":)" + std::to_string(i) + R"(.25,"ratio":1.5e-7,"bytes":123456789012345678,)";
    s += R"("origin":{"host":"origin-)" + n + R"(.internal","port":8080,"tls":false,"timeout":30000000000},)";
    s += R"("tags":[{"id":1,"name":"edge","value":"eu-west"},{"id":2,"name":"tier","value":"gold"}],)";
    s += R"("aliases":["a)" + n + R"(.example.com","b)" + n + R"(.example.com","c)" + n + R"(.example.com"],)";
    s += R"("headers":{"X-Cache":"HIT","Cache-Control":"max-age=3600, public","Vary":"Accept-Encoding"},)";
    s += R"("notes":null,"organizationId":)" + std::to_string(42 + i % 3) + "}";
  }
  s += "]";
  return s;
}

const boost::json::value& Listing() {
  static const boost::json::value v = *apigw::json::Parse(ListingText());
  return v;
}

void BM_WriterValue(benchmark::State& state) {
  const auto& v = Listing();
  std::string out;
  for (auto _ : state) {
    out.clear();
    apigw::json::Writer w(out);
    w.Value(v);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
  state.counters["bytes_out"] = static_cast<double>(out.size());
}
BENCHMARK(BM_WriterValue);

void BM_ParseThenValue(benchmark::State& state) {
  const std::string text = ListingText();
  std::string out;
  for (auto _ : state) {
    auto v = apigw::json::Parse(text);
    out.clear();
    apigw::json::Writer w(out);
    w.Value(*v);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes_in"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseThenValue);

}  // namespace

BENCHMARK_MAIN();
