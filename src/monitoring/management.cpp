/*
 * Builds the route table of the management interface and puts it on a Listener. Management::Serve
 * asks Routes for the table, opens or adopts the socket, then starts accepting. Requests to the
 * health route run the named checks against a copy of the record, which the route's handler
 * shares.
 */
#include "monitoring/management.hpp"

#include "debuginfo/pprof.hpp"
#include "http/response.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"

namespace apigw::monitoring {
namespace {

// A GET route answers HEAD as well.
Result<> AddGet(http::Router& router, std::string_view method, std::string_view path, const http::Handler& h) {
  if (auto added = router.Add(method, path, h); !added) return added;
  if (method == "GET") return router.Add("HEAD", path, h);
  return {};
}

std::string CheckNames(const std::map<std::string, Management::Check, std::less<>>& checks) {
  std::string names;
  for (const auto& [name, check] : checks) {
    if (!names.empty()) names += ',';
    names += name;
  }
  return names;
}

// self is taken by value so that the coroutine frame itself holds the record while the request
// runs.
boost::asio::awaitable<void> Healthy(std::shared_ptr<const Management> self, http::Request& r, http::Response& w) {
  const Management& m = *self;
  std::string requested;
  for (auto& q : r.Query()) {
    if (q.key == "check") {
      requested = std::move(q.value);
      // The first "check" parameter wins: "?check=a&check=b" runs a alone.
      break;
    }
  }
  std::map<std::string, bool, std::less<>> results;
  bool failed = false;
  // Without names no check runs, and the reply is {} with 200 unless the component drains.
  if (!requested.empty()) {
    std::string_view rest = requested;
    while (true) {
      const auto comma = rest.find(',');
      const std::string_view name = rest.substr(0, comma);
      if (auto it = m.checks.find(name); it != m.checks.end()) {
        // A name given twice runs its check twice: the map keeps the later result, but one failure
        // is enough for 503.
        const bool ok = it->second(r);
        results.insert_or_assign(std::string(name), ok);
        if (!ok) failed = true;
      } else {
        // An unknown name is logged and left out of the body; it does not change the status.
        log::Warning("requested check not found: %s available: %s", name, CheckNames(m.checks));
      }
      // Must come before the next step: npos + 1 wraps to 0, so nothing would be removed and the
      // last name would repeat for ever.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  json::Writer out;
  out.BeginObject();
  for (const auto& [name, ok] : results) {
    out.Key(name);
    out.Bool(ok);
  }
  out.EndObject();
  // Read on each request. Draining changes the status only; the body still shows the check
  // results.
  const bool draining = m.draining && m.draining->load();
  w.SetStatus(failed || draining ? 503 : 200);
  w.SetBody(std::move(out).Take());
  co_return;
}

}  // namespace

Result<http::Router> Management::Routes() const {
  http::Router router;
  // The routes keep their own copy: the record may go before the listener.
  auto self = std::make_shared<const Management>(*this);
  if (auto added = AddGet(router, "GET", "/healthy",
                          [self](http::Request& r, http::Response& w) { return Healthy(self, r, w); });
      !added)
    return Fail(added.error());
  if (pprof) debuginfo::AddPprofRoutes(router);
  // "POST /x" splits at its first space; a pattern without one, such as "/x", is taken as a GET
  // path.
  for (const auto& [pattern, handler] : endpoints) {
    const auto space = pattern.find(' ');
    const std::string_view method = space == std::string::npos ? "GET" : std::string_view(pattern).substr(0, space);
    const std::string_view path =
        space == std::string::npos ? std::string_view(pattern) : std::string_view(pattern).substr(space + 1);
    if (auto added = AddGet(router, method, path, handler); !added) return Fail(added.error());
  }
  return router;
}

Result<std::unique_ptr<Listener>> Management::Serve(boost::asio::io_context& io, const std::string& address,
                                                    boost::asio::ssl::context* tls,
                                                    std::function<void(Error)> on_end) const {
  auto routes = Routes();
  if (!routes) return Fail(routes.error());
  auto listener = std::make_unique<Listener>(io, std::move(*routes), tls, limits);
  // An inherited descriptor, 0 included, takes precedence, and address is then unused.
  if (inherited >= 0) {
    if (auto adopted = listener->Adopt(inherited); !adopted) return Fail(adopted.error());
  } else if (auto listening = listener->Listen(address); !listening) {
    return Fail(listening.error());
  }
  log::Info("management interface listening on %s (%s)", listener->LocalAddress(), tls ? "TLS" : "plain HTTP");
  // Started last, so a failure above reaches the caller as the returned error and on_end is not
  // called for it.
  listener->Serve(std::move(on_end));
  return listener;
}

}  // namespace apigw::monitoring
