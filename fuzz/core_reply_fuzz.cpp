// Replies of the core as the dispatch reads them: possibly gzip-compressed,
// then JSON decoded into the core's Response and relayed. Nothing may crash,
// and whatever is relayed must be valid JSON again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gateway/core_call.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"
#include "messaging/gzip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string inflated;
  if (apigw::messaging::isGzipped(bytes)) {
    auto out = apigw::messaging::gunzipData(bytes, 1 << 20);
    if (!out) return 0;
    inflated = std::move(*out);
    bytes = inflated;
  }
  auto parsed = apigw::json::Parse(bytes);
  if (!parsed) return 0;
  auto resp = apigw::gateway::DecodeResponse(*parsed);
  if (!resp || !resp->respData) return 0;
  apigw::json::Writer w;
  w.Value(*resp->respData);
  if (w.Ok() && !apigw::json::Parse(w.Str())) __builtin_trap();
  return 0;
}
