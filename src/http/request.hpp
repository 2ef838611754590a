// One HTTP request as a handler receives it: the header has been read, the
// body has not. Everything here is a view into the connection's buffers and
// stays valid until the handler's coroutine returns.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>

#include "helpers/error.hpp"
#include "http/field_arena.hpp"
#include "http/query.hpp"

namespace apigw::http {

struct HeaderField {
  std::string_view name;  // as received
  std::string_view value;
};

// A path variable matched by the router: its name as the route declared it.
struct PathVar {
  std::string_view name;
  std::string_view value;
};

// ReadBody's error when the body exceeds its limit (ErrorKind::tooLarge)...
inline constexpr std::string_view kBodyTooLarge = "http: request body too large";
bool IsBodyTooLarge(const Error& e) noexcept;
// ... and when the bodies being read by all connections would take more
// than their shared budget (ErrorKind::unavailable).
inline constexpr std::string_view kBodyBudgetSpent = "http: too many request bodies in memory";

namespace detail {
// Where ReadBody's bytes come from: the connection's RequestReader
// (request_reader.hpp), or a test's fixed text.
class BodySource {
 public:
  virtual boost::asio::awaitable<Result<std::string>> ReadBody(std::int64_t limit) = 0;

 protected:
  ~BodySource() = default;
};
}  // namespace detail

using RequestHeader =
    boost::beast::http::request_header<boost::beast::http::basic_fields<detail::FieldAllocator<char>>>;

class Request {
 public:
  // Header fields in the order received, Host included; the parser files a
  // repeated name right after the earlier fields of that name.
  class HeaderRange {
   public:
    class iterator {
     public:
      using value_type = HeaderField;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      explicit iterator(const RequestHeader::const_iterator& it) : it_(it) {}
      HeaderField operator*() const { return {std::string_view(it_->name_string()), std::string_view(it_->value())}; }
      iterator& operator++() {
        ++it_;
        return *this;
      }
      iterator operator++(int) {
        auto t = *this;
        ++it_;
        return t;
      }
      friend bool operator==(const iterator&, const iterator&) = default;

     private:
      RequestHeader::const_iterator it_;
    };
    explicit HeaderRange(const RequestHeader& h) : h_(&h) {}
    iterator begin() const { return iterator(h_->begin()); }
    iterator end() const { return iterator(h_->end()); }

   private:
    const RequestHeader* h_;
  };

  // Parses the target of `header`; an error for a target no server accepts
  // (not "/...", "*" or an absolute URL; a broken %-escape in the path).
  Result<> Reset(const RequestHeader& header, std::string_view remote_addr, bool tls, detail::BodySource* body);

  std::string_view Method() const noexcept;
  std::string_view Target() const noexcept;
  // HTTP version: 11 for HTTP/1.1, 10 for HTTP/1.0.
  unsigned Version() const noexcept;
  // The URL path, percent-decoded: what the router matches.
  std::string_view Path() const noexcept { return path_; }
  std::string_view RawPath() const noexcept { return rawPath_; }
  std::string_view RawQuery() const noexcept { return rawQuery_; }
  // True when the target had a "?", even with nothing after it.
  bool HasQueryMark() const noexcept { return hasQueryMark_; }
  // "http" and the authority when the target was an absolute URL; else empty.
  std::string_view Scheme() const noexcept { return scheme_; }
  std::string_view Authority() const noexcept { return authority_; }

  // First value of every query key, in order of first appearance.
  std::vector<QueryParam> Query() const { return FirstQueryValues(rawQuery_); }

  HeaderRange Headers() const noexcept { return HeaderRange(*header_); }
  // The first field of that name, compared without regard to case.
  std::optional<std::string_view> Header(std::string_view name) const noexcept;
  std::string_view Host() const noexcept { return host_; }
  std::optional<std::uint64_t> ContentLength() const noexcept;

  // "1.2.3.4:5678" or "[::1]:5678".
  std::string_view RemoteAddr() const noexcept { return remoteAddr_; }
  bool Tls() const noexcept { return tls_; }

  std::span<const PathVar> Vars() const noexcept { return vars_; }
  std::optional<std::string_view> Var(std::string_view name) const noexcept;
  void SetVars(std::span<const PathVar> vars) { vars_.assign(vars.begin(), vars.end()); }
  // The router's index of the route that serves the request (Router::Names);
  // -1 before routing and when none does.
  int Route() const noexcept { return route_; }
  void SetRoute(int route) noexcept { route_ = route; }

  // Reads the whole body, at most `limit` bytes (none when limit <= 0). Past
  // the limit the error is kBodyTooLarge and the connection closes after the
  // reply; other errors (the body budget spent, a broken chunked encoding, a
  // dropped connection, a time-out: ErrorKind::timeout, with the
  // connection's addresses) close it too. After a time-out the reply still
  // gets a few seconds to go out. Called once per request.
  boost::asio::awaitable<Result<std::string>> ReadBody(std::int64_t limit) { return body_->ReadBody(limit); }

 private:
  const RequestHeader* header_ = nullptr;
  std::string path_;
  std::string_view rawPath_, rawQuery_, scheme_, authority_, host_, remoteAddr_;
  bool hasQueryMark_ = false;
  bool tls_ = false;
  std::vector<PathVar> vars_;
  int route_ = -1;
  detail::BodySource* body_ = nullptr;
};

}  // namespace apigw::http
