/*
 * Derives the path, id, tag and description of an operation from one route row. For the first
 * three, a value set in the row's documentation wins over the derived one, while the description
 * is put together from the summary and the route's settings. The functions only read the route and
 * share no state, so they can be called in any order.
 */
#include "docs/gen/operations.hpp"

#include <cctype>

#include "helpers/format.hpp"

namespace apigw::docs {
namespace {

constexpr std::string_view kPrefix = "/api/{apiVersion}";

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  // Resuming behind the inserted text keeps it from being searched again. `from` must not be
  // empty, as an empty string would be found without end.
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

std::optional<std::string> DocumentedPath(const api::Route& route) {
  if (!route.doc.documented) return std::nullopt;
  // A path given by the row is used exactly as written: no prefix is checked or removed and no
  // pattern replaced.
  if (!route.doc.path.empty()) return std::string(route.doc.path);
  std::string_view p = route.path;
  if (!p.starts_with(kPrefix)) return std::nullopt;
  // The document's base path stands for the removed part: "/api/{apiVersion}/items/{id:[0-9]+}"
  // becomes "/items/{id}".
  p.remove_prefix(kPrefix.size());
  std::string path(p);
  // A path template cannot carry a pattern; the parameter's type says "integer".
  ReplaceAll(path, "{id:[0-9]+}", "{id}");
  return path;
}

std::string Hyphenated(std::string_view camel) {
  std::string out;
  for (std::size_t i = 0; i < camel.size(); ++i) {
    // The character functions are undefined for negative values, which a plain char can hold.
    const auto c = static_cast<unsigned char>(camel[i]);
    const bool upper = std::isupper(c) != 0;
    if (upper && i > 0) {
      const bool prevLower = std::islower(static_cast<unsigned char>(camel[i - 1])) != 0;
      const bool nextLower = i + 1 < camel.size() && std::islower(static_cast<unsigned char>(camel[i + 1])) != 0;
      const bool prevUpper = std::isupper(static_cast<unsigned char>(camel[i - 1])) != 0;
      // A hyphen opens a new word after a lower-case letter, or before the last capital of a run
      // when a lower-case letter follows. In "getAPIKey" the A follows 't' and the K stands
      // between 'I' and 'e', giving "get-api-key". A digit is neither case, so "v2Login" becomes
      // "v2login".
      if (prevLower || (prevUpper && nextLower)) out += '-';
    }
    out += static_cast<char>(std::tolower(c));
  }
  return out;
}

std::string OperationId(const api::Route& route) {
  if (!route.doc.operationId.empty()) return std::string(route.doc.operationId);
  return Sprintf("%s-%s", route.group.idPrefix.View(), Hyphenated(route.function));
}

std::string_view Tag(const api::Route& route) { return route.doc.tag.empty() ? route.group.tag.View() : route.doc.tag; }

std::string Description(const api::Route& route) {
  // The full stop is added here, so the summary must not bring its own; each later sentence starts
  // with its own space.
  std::string d = std::string(route.doc.summary) + ".";
  switch (route.auth) {
    case api::AuthMode::off: d += " Needs no access token."; break;
    case api::AuthMode::on: d += " Needs an access token (\"Authorization: bearer <token>\")."; break;
    case api::AuthMode::purge:
      d += " Needs an access token whose session holds the gateway permission for basic invalidation, and the "
           "domain must belong to the caller's organisation.";
      break;
  }
  switch (route.endpoint) {
    case api::EndpointKind::refresh: d += " Send the refresh token as \"Authorization: refresh <token>\"."; break;
    case api::EndpointKind::login:
    case api::EndpointKind::loginOAuth:
      d += " Without a \"callback\" query parameter, the identity provider returns to this gateway's own "
           "organisation callback.";
      break;
    default: break;
  }
  switch (route.body) {
    case api::BodyKind::record:
      // Both record kinds read `route.record` without a test, so such a row must have one.
      d += Sprintf(" The body is a %s record, checked before it is forwarded.", route.record->name);
      break;
    case api::BodyKind::listOf:
      d += Sprintf(" The body is a list of %s records, checked before it is forwarded.", route.record->name);
      break;
    case api::BodyKind::deploy: d += " The body is optional; when given, \"gitSHA\" names the git ref to use."; break;
    case api::BodyKind::parsedBody:
      d += " Served by the gateway itself: the invalidation goes straight to every agent that serves the domain.";
      break;
    case api::BodyKind::none: break;
  }
  if (route.Forwarded())
    d += Sprintf(" Carried out by the controller core (%s.%s).", route.operation.scope, route.operation.task);
  switch (route.success) {
    case api::SuccessShape::body200: d += " Success: 200 with the core's answer."; break;
    case api::SuccessShape::body201: d += " Success: 201 with the created record."; break;
    case api::SuccessShape::empty200: d += " Success: 200 with an empty body."; break;
    case api::SuccessShape::multiStatus:
      d += " Answers 200 when every agent succeeded, 207 when some failed and 500 when all failed, with one "
           "entry per agent.";
      break;
  }
  return d;
}

}  // namespace apigw::docs
