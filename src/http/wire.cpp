/*
 * Builds a reply's head by appending to the caller's buffer in wire order: status line, the
 * handler's fields, then what the connection adds. The pass over the handler's fields also notes
 * whether a date, type or encoding was among them, and the later steps fill the gaps from that.
 * The body itself is not appended; the result tells the caller whether to send it.
 */
#include "http/wire.hpp"

#include <charconv>
#include <ctime>

#include "http/header_key.hpp"
#include "http/sniff.hpp"
#include "http/status_text.hpp"

namespace apigw::http {
namespace {

void AppendNumber(std::string& out, std::uint64_t n) {
  // The largest 64-bit value has 20 digits, so the conversion always fits.
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, p);
}

bool ValidName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsTokenChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Each CR or LF becomes one space, so a value can't begin a field of its own.
void AppendValue(std::string& out, std::string_view value) {
  for (char c : value) out += (c == '\r' || c == '\n') ? ' ' : c;
}

bool BodyAllowed(int status) { return !(status / 100 == 1 || status == 204 || status == 304); }

}  // namespace

void AppendDateField(std::string& out) {
  // one formatted line per second and thread
  thread_local std::time_t cached_second = -1;
  thread_local char cached[48];
  thread_local std::size_t cached_len = 0;
  const std::time_t now = std::time(nullptr);
  // The initial -1 forces formatting on a thread's first call; being per thread, the cache needs
  // no lock.
  if (now != cached_second) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    cached_len = std::strftime(cached, sizeof cached, "Date: %a, %d %b %Y %H:%M:%S GMT\r\n", &tm);
    cached_second = now;
  }
  out.append(cached, cached_len);
}

bool AppendResponseHead(std::string& out, const Response& res, const ReplyContext& ctx) {
  int status = res.Status();
  // Corrected before any use, so that a code of 0 counts as 500 in the status line and in the body
  // rule alike.
  if (status < 100 || status > 999) status = 500;
  out += "HTTP/1.1 ";
  AppendNumber(out, static_cast<std::uint64_t>(status));
  out += ' ';
  if (const auto text = StatusText(status); !text.empty()) {
    out += text;
  } else {
    out += "status code ";
    AppendNumber(out, static_cast<std::uint64_t>(status));
  }
  out += "\r\n";

  bool has_date = false, has_type = false, has_encoding = false;
  for (const auto& f : res.Headers()) {
    if (!ValidName(f.name)) continue;
    // framing belongs to the connection
    if (EqualFold(f.name, "Content-Length") || EqualFold(f.name, "Transfer-Encoding") ||
        EqualFold(f.name, "Connection")) {
      continue;
    }
    has_date = has_date || EqualFold(f.name, "Date");
    has_type = has_type || EqualFold(f.name, "Content-Type");
    has_encoding = has_encoding || (EqualFold(f.name, "Content-Encoding") && !f.value.empty());
    out += f.name;
    out += ": ";
    AppendValue(out, f.value);
    out += "\r\n";
  }
  if (!has_date) AppendDateField(out);

  const std::string& body = res.Body();
  const bool allowed = BodyAllowed(status);
  // With an encoding set, the first bytes show the compressed form and not the content, so no type
  // is guessed.
  if (allowed && !has_type && !has_encoding && !body.empty()) {
    out += "Content-Type: ";
    out += DetectContentType(body);
    out += "\r\n";
  }
  // HEAD keeps the length GET would have had; a HEAD reply without a body says none
  if (allowed && !(ctx.headRequest && body.empty())) {
    out += "Content-Length: ";
    AppendNumber(out, body.size());
    out += "\r\n";
  }
  // Only a departure from the version's default is stated: 1.1 keeps connections open, 1.0 closes
  // them.
  if (!ctx.keepAlive && ctx.version >= 11) out += "Connection: close\r\n";
  if (ctx.keepAlive && ctx.version < 11) out += "Connection: keep-alive\r\n";
  out += "\r\n";
  return allowed && !ctx.headRequest && !body.empty();
}

}  // namespace apigw::http
