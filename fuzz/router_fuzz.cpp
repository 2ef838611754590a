// The router's path handling on arbitrary bytes: the first line is the
// method, the rest the request target. Decoding, cleaning, escaping, query
// splitting and matching never crash, and their results hold together:
// cleaning is idempotent and agrees with the cleanliness check, an escaped
// path decodes back to itself, and matched variables are segments of the path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/query.hpp"
#include "http/router.hpp"
#include "http/url_path.hpp"

namespace {

using apigw::http::Request;
using apigw::http::Response;

boost::asio::awaitable<void> Nothing(Request&, Response&) { co_return; }

const apigw::http::Router& TestRouter() {
  static const apigw::http::Router router = [] {
    apigw::http::Router r;
    for (const auto& [m, t] : std::initializer_list<std::pair<const char*, const char*>>{
             {"GET", "/api/{apiVersion}/accounts"},
             {"POST", "/api/{apiVersion}/accounts"},
             {"GET", "/api/{apiVersion}/accounts/attributes"},
             {"GET", "/api/{apiVersion}/accounts/{id}"},
             {"DELETE", "/api/{apiVersion}/auth/impersonate/org/stop"},
             {"POST", "/api/{apiVersion}/auth/impersonate/org/{id:[0-9]+}"},
             {"GET", "/api/{apiVersion}/stats/mem"},
             {"GET", "/api/{apiVersion}/stats/{aggr}"},
             {"GET", "/api/{apiVersion}/files/{id}/versions/{id2}"},
             {"GET", "/x/{code:[a-z]{2,3}}/"},
             {"GET", "/"},
         }) {
      if (!r.Add(m, t, Nothing)) __builtin_trap();
    }
    r.AddPrefix("/docs", Nothing);
    return r;
  }();
  return router;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string_view method = nl == std::string_view::npos ? std::string_view("GET") : input.substr(0, nl);
  const std::string_view target = nl == std::string_view::npos ? input : input.substr(nl + 1);
  const std::size_t q = target.find('?');
  const std::string_view raw_path = target.substr(0, q);
  if (q != std::string_view::npos) (void)apigw::http::FirstQueryValues(target.substr(q + 1));

  auto decoded = apigw::http::DecodePath(raw_path);
  const std::string path = decoded ? *decoded : std::string(raw_path);

  const std::string clean = apigw::http::CleanPath(path);
  if (clean.empty() || clean[0] != '/') __builtin_trap();
  if (apigw::http::CleanPath(clean) != clean) __builtin_trap();
  if (!apigw::http::IsCleanPath(clean)) __builtin_trap();
  if (apigw::http::IsCleanPath(path) != (clean == path)) __builtin_trap();

  const std::string escaped = apigw::http::EscapePath(clean);
  auto round_trip = apigw::http::DecodePath(escaped);
  if (!round_trip || *round_trip != clean) __builtin_trap();

  for (std::string_view p : {std::string_view(path), std::string_view(clean)}) {
    const auto m = TestRouter().Find(method, p);
    if (m.handler && !m.pathMatched) __builtin_trap();
    for (const auto& v : m.Vars()) {
      // a variable is a whole, non-empty segment of the path it came from
      if (v.value.empty() || v.value.find('/') != std::string_view::npos) __builtin_trap();
      if (v.value.data() < p.data() || v.value.data() + v.value.size() > p.data() + p.size()) __builtin_trap();
    }
  }
  return 0;
}
