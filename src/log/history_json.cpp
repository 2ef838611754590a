// The history snapshot as JSON. A message cut to its byte limit may end inside
// a character; the writer turns such bytes into \ufffd.
#include <cstdint>
#include <string>

#include "json/writer.hpp"
#include "log/log.hpp"
#include "log/time_text.hpp"

namespace apigw::log {
namespace {

void AppendList(std::string& out, const std::optional<std::vector<Msg>>& list) {
  if (!list) {
    out += "null";
    return;
  }
  out += '[';
  bool first = true;
  for (const Msg& m : *list) {
    if (!first) out += ',';
    first = false;
    out += "{\"Msg\":";
    json::AppendString(out, m.text);
    out += ",\"Timestamp\":\"";
    detail::AppendRFC3339Nano(out, m.timestamp);
    out += "\"}";
  }
  out += ']';
}

}  // namespace

void AppendHistoryJSON(std::string& out, const Saved& saved) {
  out += "{\"errors\":";
  AppendList(out, saved.errors);
  out += ",\"warnings\":";
  AppendList(out, saved.warnings);
  out += ",\"infos\":";
  AppendList(out, saved.infos);
  out += ",\"debugs\":";
  AppendList(out, saved.debugs);
  out += '}';
}

std::string HistoryJSON(const Saved& saved) {
  std::string out;
  AppendHistoryJSON(out, saved);
  return out;
}

}  // namespace apigw::log
