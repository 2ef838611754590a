// The router: routes of one method and a path template, tried in the order
// they were added, and prefixes served for every method. Unclean paths are
// redirected (301) to their clean form, a path that some route matches with
// another method is refused with 405 and an empty body, any other path gets
// 404 "404 page not found".
//
// Templates are "/"-separated segments; a segment is literal text or one
// variable, "{name}" (any non-empty segment) or "{name:pattern}" (a segment
// the RE2 pattern matches in full). Literal text is matched exactly; the
// request path is matched percent-decoded.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "helpers/error.hpp"
#include "http/handler.hpp"
#include "http/request.hpp"

namespace apigw::http {

class Router {
 public:
  // Deepest path the router looks at, in segments; deeper paths match only
  // prefixes.
  static constexpr std::size_t kMaxSegments = 32;

  // The outcome of matching a clean path.
  struct Match {
    const Handler* handler = nullptr;  // the winning route's, if any
    int route = -1;                    // its index in Names()
    bool pathMatched = false;          // some route matched the path
    std::array<PathVar, 8> vars{};     // the winning route's variables
    std::size_t varCount = 0;
    std::span<const PathVar> Vars() const { return {vars.data(), varCount}; }
  };

  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // The method is compared exactly, after upper-casing here. An error for a
  // template that is not rooted, a segment mixing text and a variable, more
  // variables than a Match holds, or a pattern RE2 rejects.
  Result<> Add(std::string_view method, std::string_view path_template, Handler handler);
  // Every path that starts with `prefix` (plain text comparison), any method.
  void AddPrefix(std::string_view prefix, Handler handler);

  // Every route in the order added, as metrics label it: a template route by
  // its method and template, a prefix route by its prefix and an empty method.
  struct Name {
    std::string method;
    std::string path;
  };
  std::vector<Name> Names() const;

  // Matches a clean path (see IsCleanPath); views in the result point into
  // `path` and the router.
  Match Find(std::string_view method, std::string_view path) const;

  // The whole routing step, usable as a Handler.
  boost::asio::awaitable<void> Serve(Request& req, Response& res) const;

  // Replies the router writes itself.
  static void WriteNotFound(Response& res);
  static void WriteMethodNotAllowed(Response& res);
  static void WriteRedirect(const Request& req, Response& res);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace apigw::http
