/*
 * Splits a parsed header's request target into views and answers lookups on the header. Reset must
 * run before the other methods, since they read through the header pointer it stores; the same
 * object is then reset for the next request. Only the decoded path is an owned string; the other
 * parts of the target point into the header's storage.
 */
#include "http/request.hpp"

#include <charconv>

#include "http/header_key.hpp"
#include "http/url_path.hpp"

namespace apigw::http {
namespace {

bool IsSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool HasControlChar(std::string_view s) {
  for (char c : s) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // without this cast.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

}  // namespace

bool IsBodyTooLarge(const Error& e) noexcept { return e.Is(ErrorKind::tooLarge); }

Result<> Request::Reset(const RequestHeader& header, std::string_view remote_addr, bool tls, detail::BodySource* body) {
  header_ = &header;
  remoteAddr_ = remote_addr;
  tls_ = tls;
  body_ = body;
  // State of the previous request is cleared before the first error return, so a rejected target
  // does not expose old route variables or an old path.
  vars_.clear();
  route_ = -1;
  scheme_ = authority_ = rawPath_ = rawQuery_ = {};
  hasQueryMark_ = false;
  path_.clear();
  host_ = {};
  if (auto it = header.find(boost::beast::http::field::host); it != header.end()) host_ = it->value();

  std::string_view target = header.target();
  if (target.empty() || HasControlChar(target)) return Fail("invalid URI for request");
  if (target == "*") {
    rawPath_ = target;
    path_.push_back('*');  // cleared above
    return {};
  }
  if (target[0] != '/') {
    // absolute form: scheme "://" authority [path] ["?" query]
    std::size_t i = 0;
    while (i < target.size() && IsSchemeChar(target[i], i == 0)) ++i;
    if (i == 0 || target.substr(i, 3) != "://") return Fail("invalid URI for request");
    scheme_ = target.substr(0, i);
    target.remove_prefix(i + 3);
    const std::size_t end = target.find_first_of("/?");
    authority_ = target.substr(0, end);
    // The authority of an absolute target replaces the Host field read above.
    host_ = authority_;
    target = end == std::string_view::npos ? std::string_view() : target.substr(end);
  }
  const std::size_t q = target.find('?');
  // Without a "?", q is npos and substr takes the whole target.
  rawPath_ = target.substr(0, q);
  if (q != std::string_view::npos) {
    hasQueryMark_ = true;
    rawQuery_ = target.substr(q + 1);
  }
  // Most of the work is avoided when there is no escape: the path is copied as it stands and
  // DecodePath is not called.
  if (rawPath_.find('%') == std::string_view::npos) {
    path_.assign(rawPath_);  // keeps the capacity of earlier requests
  } else {
    auto decoded = DecodePath(rawPath_);
    if (!decoded) return Fail(decoded.error());
    path_ = std::move(*decoded);
  }
  return {};
}

std::string_view Request::Method() const noexcept { return header_->method_string(); }
std::string_view Request::Target() const noexcept { return header_->target(); }
unsigned Request::Version() const noexcept { return header_->version(); }

std::optional<std::string_view> Request::Header(std::string_view name) const noexcept {
  // beast compares field names without regard to case
  auto it = header_->find(name);
  if (it == header_->end()) return std::nullopt;
  return std::string_view(it->value());
}

std::optional<std::uint64_t> Request::ContentLength() const noexcept {
  auto it = header_->find(boost::beast::http::field::content_length);
  if (it == header_->end()) return std::nullopt;
  const std::string_view v = it->value();
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // The whole value must be digits that fit 64 bits. An empty value, "12a" or an overflow gives
  // nullopt, the same answer as a missing field.
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return n;
}

std::optional<std::string_view> Request::Var(std::string_view name) const noexcept {
  for (const auto& v : vars_) {
    // Names are matched exactly, case included, and the first match wins if a name occurs twice.
    if (v.name == name) return v.value;
  }
  return std::nullopt;
}

}  // namespace apigw::http
