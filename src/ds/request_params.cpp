/*
 * Turns a request's parameters into one JSON object. WriteJSON lists the members that are present,
 * sorts them by name and then writes each from its code in that list, with the body as base64;
 * ToJSON runs it on a writer of its own and returns the text. The list holds views into the
 * parameters, so these must stay unchanged while it is in use.
 */
#include "ds/request_params.hpp"

#include <boost/beast/core/detail/base64.hpp>

#include "json/writer.hpp"

namespace apigw::ds {
namespace {

void WriteBase64(json::Writer& w, std::string_view bytes) {
  namespace b64 = boost::beast::detail::base64;
  std::string text(b64::encoded_size(bytes.size()), '\0');
  text.resize(b64::encode(text.data(), bytes.data(), bytes.size()));
  w.String(text);
}

}  // namespace

void WriteJSON(json::Writer& w, const RequestParams& p) {
  // Members in byte order of their names, path variables among them.
  std::vector<std::pair<std::string_view, int>> order;
  // Codes below kVar are the fixed members; a path variable gets kVar plus its index, so vars[2]
  // is 102 and the default case gets 2 back.
  constexpr int kVar = 100;
  order.reserve(8 + p.vars.size());
  order.emplace_back("apimethod", 0);
  order.emplace_back("body", 1);
  order.emplace_back("clientIP", 2);
  order.emplace_back("headers", 3);
  if (p.query) order.emplace_back("query", 4);
  if (p.sessionId) order.emplace_back("sessionId", 5);
  if (p.traceId) order.emplace_back("traceId", 6);
  for (std::size_t i = 0; i < p.vars.size(); ++i) order.emplace_back(p.vars[i].first, kVar + static_cast<int>(i));
  // Pairs compare by name, then by code, so a variable named like a fixed member comes after it.
  std::sort(order.begin(), order.end());

  w.BeginObject();
  for (const auto& [key, what] : order) {
    w.Key(key);
    switch (what) {
      case 0: w.String(p.apimethod); break;
      case 1: WriteBase64(w, p.body); break;
      case 2: w.String(p.clientIP); break;
      case 3:
        w.BeginObject();
        for (const auto& [name, values] : p.headers) {
          w.Key(name);
          // The continue belongs to the header loop: it skips the array and goes on to the next
          // header.
          if (values.empty()) {
            w.Null();
            continue;
          }
          w.BeginArray();
          for (const auto& v : values) w.String(v);
          w.EndArray();
        }
        w.EndObject();
        break;
      case 4:
        w.BeginObject();
        for (const auto& [k, v] : *p.query) {
          w.Key(k);
          w.String(v);
        }
        w.EndObject();
        break;
      case 5: w.String(*p.sessionId); break;
      case 6: w.String(*p.traceId); break;
      default: w.String(p.vars[static_cast<std::size_t>(what - kVar)].second); break;
    }
  }
  w.EndObject();
}

std::string ToJSON(const RequestParams& p) {
  json::Writer w;
  WriteJSON(w, p);
  return std::move(w).Take();
}

}  // namespace apigw::ds
