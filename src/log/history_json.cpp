// The history snapshot as JSON, strings escaped byte for byte like the
// gateway's JSON writer does (json/writer.hpp): HTML-safe (<, >, & as \u003c
// \u003e \u0026), U+2028/U+2029 escaped, and every byte of invalid UTF-8 (a
// cut message may end inside a character) as \ufffd.
#include <cstdint>
#include <string>

#include "log/log.hpp"
#include "log/time_text.hpp"

namespace apigw::log {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], 0 when it is not one.
std::size_t ValidSequence(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const unsigned b0 = b(0);
  auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    const unsigned c = b(k);
    return i + k < s.size() && c >= lo && c <= hi;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;  // no surrogates
  if (b0 >= 0xE1 && b0 <= 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (b0 == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (b0 >= 0xF1 && b0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<': case '>': case '&': AppendUnicodeEscape(out, c); break;
        default:
          if (c < 0x20) AppendUnicodeEscape(out, c);
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const std::size_t n = ValidSequence(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 break JavaScript string literals.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      AppendUnicodeEscape(out, static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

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
    AppendString(out, m.text);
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
