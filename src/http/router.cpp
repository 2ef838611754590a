/*
 * Picks the handler for a request: of the routes that match its method and path, the one
 * registered first wins. Add parses a template, turns its patterns into ids and threads it through
 * a trie of path segments; AddPrefix keeps its routes in a list beside the trie. Both number their
 * routes in one sequence, and that number is the priority. Find splits the path, walks the trie
 * for the lowest number, then lets an earlier prefix route beat it. Serve redirects unclean paths
 * before any lookup, then runs the handler or answers 405 or 404.
 */
#include "http/router.hpp"

#include <algorithm>
#include <limits>

#include <re2/re2.h>

#include "helpers/format.hpp"
#include "http/response.hpp"
#include "http/url_path.hpp"

namespace apigw::http {
namespace {

// Stands for no route, and for the pattern of a literal segment. As the largest value it loses
// every comparison with a real route index, so "lower is better" needs no special case.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// What a variable segment accepts. The two patterns the gateway uses are
// checked by hand; anything else goes through RE2.
struct Pattern {
  enum class Kind { any, digits, regex };
  Kind kind = Kind::any;
  std::string text;
  std::unique_ptr<re2::RE2> re;

  bool Matches(std::string_view seg) const {
    // An empty segment fits no variable, not even a regex that accepts empty text: "/users/" does
    // not match "/users/{id}".
    if (seg.empty()) return false;
    switch (kind) {
      case Kind::any: return true;
      case Kind::digits: return std::all_of(seg.begin(), seg.end(), [](char c) { return c >= '0' && c <= '9'; });
      case Kind::regex: return re2::RE2::FullMatch(re2::StringPiece(seg.data(), seg.size()), *re);
    }
    return false;
  }
};

// A trie over path segments. Several routes may end in one node (one per
// method, or repeats); route indices are the registration order.
struct Node {
  std::vector<std::pair<std::string, std::uint32_t>> literals;  // sorted by text
  std::vector<std::pair<std::uint32_t, std::uint32_t>> vars;    // pattern, child
  std::vector<std::uint32_t> routes;                            // ascending
  // Lets a walk skip a subtree whose earliest route cannot beat the best one found.
  std::uint32_t minRoute = kNone;                               // over the subtree
};

struct Route {
  std::string method;  // empty for a prefix route: every method
  std::string prefix;
  std::string pathTemplate;
  std::vector<std::pair<std::string, std::uint16_t>> vars;  // name, segment index
  Handler handler;
};

// The views point into the template text, so a Segment must not outlive it; what the router keeps
// is copied into strings.
struct Segment {
  std::string_view literal;
  std::string_view varName;
  std::string_view varPattern;
  bool isVar = false;
};

// Splits a template into segments; "/" inside braces belongs to a pattern.
Result<std::vector<Segment>> ParseTemplate(std::string_view tpl) {
  if (tpl.empty() || tpl[0] != '/') return Fail(Sprintf("router: path template %q must start with \"/\"", tpl));
  std::vector<Segment> out;
  std::size_t i = 1;
  while (true) {
    const std::size_t start = i;
    int depth = 0;
    // In "/f/{p:[^/]+}" the second "/" of the pattern is met at depth 1, so the segments are "f"
    // and "{p:[^/]+}". A stray "}" takes the depth to -1 and ends the scan, for the check below to
    // reject.
    while (i < tpl.size() && (depth > 0 || tpl[i] != '/')) {
      if (tpl[i] == '{') ++depth;
      else if (tpl[i] == '}' && --depth < 0) break;
      ++i;
    }
    if (depth != 0) return Fail(Sprintf("router: unbalanced braces in %q", tpl));
    const std::string_view text = tpl.substr(start, i - start);
    Segment seg;
    if (text.find_first_of("{}") == std::string_view::npos) {
      seg.literal = text;
    } else {
      // one brace group from the first byte to the last; patterns may nest braces
      bool one_group = text.size() >= 2 && text.front() == '{';
      int level = 0;
      for (std::size_t k = 0; one_group && k < text.size(); ++k) {
        if (text[k] == '{') ++level;
        else if (text[k] == '}') --level;
        // The group may close only on the last byte: "{a}{b}" is back at level 0 after three of
        // its six bytes and is refused, while "{id:[0-9]{3}}" gets there at its end.
        if (level == 0 && k + 1 != text.size()) one_group = false;
      }
      if (!one_group || level != 0) {
        return Fail(Sprintf("router: segment %q of %q must be text or one variable", text, tpl));
      }
      const std::string_view inner = text.substr(1, text.size() - 2);
      // The first colon ends the name, so a pattern may hold colons of its own. Without one the
      // pattern stays empty, which accepts any non-empty segment.
      const std::size_t colon = inner.find(':');
      seg.isVar = true;
      seg.varName = inner.substr(0, colon);
      if (colon != std::string_view::npos) seg.varPattern = inner.substr(colon + 1);
      if (seg.varName.empty()) return Fail(Sprintf("router: missing name in %q", tpl));
    }
    out.push_back(seg);
    // Tested before the slash is skipped, so "/a/" goes round once more and yields "a" and an
    // empty literal; "/" yields one empty literal.
    if (i >= tpl.size()) break;
    ++i;  // the slash
  }
  return out;
}

}  // namespace

struct Router::Impl {
  // Node 0 is the root and exists from the start. Nodes refer to each other by index, since growth
  // may move them.
  std::vector<Node> nodes{1};
  std::vector<Pattern> patterns;
  std::vector<Route> routes;
  std::vector<std::uint32_t> prefixRoutes;

  // Equal pattern texts share one id, so templates that differ only in variable names share trie
  // nodes.
  Result<std::uint32_t> PatternId(std::string_view text) {
    for (std::uint32_t i = 0; i < patterns.size(); ++i) {
      if (patterns[i].text == text) return i;
    }
    Pattern p;
    p.text = text;
    if (text.empty() || text == "[^/]+") {
      p.kind = Pattern::Kind::any;
    } else if (text == "[0-9]+") {
      p.kind = Pattern::Kind::digits;
    } else {
      p.kind = Pattern::Kind::regex;
      p.re = std::make_unique<re2::RE2>(re2::StringPiece(text.data(), text.size()), re2::RE2::Quiet);
      if (!p.re->ok()) return Fail(Sprintf("router: invalid pattern %q: %s", text, p.re->error()));
    }
    patterns.push_back(std::move(p));
    return static_cast<std::uint32_t>(patterns.size() - 1);
  }

  std::uint32_t Child(std::uint32_t node, const Segment& seg, std::uint32_t pattern) {
    if (seg.isVar) {
      for (const auto& [p, child] : nodes[node].vars) {
        if (p == pattern) return child;
      }
      // This may move the nodes, so nodes[node] is looked up afresh afterwards.
      nodes.emplace_back();
      const auto child = static_cast<std::uint32_t>(nodes.size() - 1);
      nodes[node].vars.emplace_back(pattern, child);
      return child;
    }
    auto& lits = nodes[node].literals;
    auto it = std::lower_bound(lits.begin(), lits.end(), seg.literal,
                               [](const auto& e, std::string_view s) { return e.first < s; });
    if (it != lits.end() && it->first == seg.literal) return it->second;
    // Growth may leave `lits` dangling, but a moved node takes its vector's storage along, so `it`
    // still points into nodes[node].literals.
    nodes.emplace_back();
    const auto child = static_cast<std::uint32_t>(nodes.size() - 1);
    nodes[node].literals.insert(it, {std::string(seg.literal), child});
    return child;
  }

  // Per-call matching state.
  struct Walk {
    const Impl& r;
    std::string_view method;
    std::span<const std::string_view> segs;
    std::uint32_t best = kNone;
    bool pathMatched = false;

    // Tries the literal child and every variable child that fits, without stopping at the first
    // hit. With "/users/{id}" as route 0 and "/users/me" as route 1, both GET, "/users/me" first
    // finds 1 by the literal, then 0 by the variable, and 0 wins.
    void Visit(std::uint32_t id, std::size_t depth) {
      const Node& node = r.nodes[id];
      if (node.minRoute >= best) return;  // nothing better below
      if (depth == segs.size()) {
        if (node.routes.empty()) return;
        // Set whatever the method, so that a known path with the wrong method can be told from an
        // unknown one.
        pathMatched = true;
        for (std::uint32_t ri : node.routes) {
          if (ri >= best) break;
          if (r.routes[ri].method == method) {
            best = ri;
            break;
          }
        }
        return;
      }
      const std::string_view seg = segs[depth];
      const auto& lits = node.literals;
      auto it = std::lower_bound(lits.begin(), lits.end(), seg,
                                 [](const auto& e, std::string_view s) { return e.first < s; });
      if (it != lits.end() && it->first == seg) Visit(it->second, depth + 1);
      for (const auto& [p, child] : node.vars) {
        if (r.patterns[p].Matches(seg)) Visit(child, depth + 1);
      }
    }
  };
};

Router::Router() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, as unique_ptr needs to delete it.
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

Result<> Router::Add(std::string_view method, std::string_view path_template, Handler handler) {
  auto segs = ParseTemplate(path_template);
  if (!segs) return Fail(segs.error());
  if (segs->size() > kMaxSegments) return Fail(Sprintf("router: %q has too many segments", path_template));
  Route route;
  // Find compares methods exactly, so a route added as "get" serves "GET" requests.
  for (char c : method) route.method += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  route.handler = std::move(handler);
  route.pathTemplate = path_template;

  // resolve every pattern before the trie changes, so an error leaves it as it was
  std::vector<std::uint32_t> pattern_ids;
  for (std::size_t i = 0; i < segs->size(); ++i) {
    const Segment& s = (*segs)[i];
    if (!s.isVar) {
      pattern_ids.push_back(kNone);
      continue;
    }
    // The limit is the size of Match's array, which Find fills without a check.
    if (route.vars.size() == Match{}.vars.size())
      return Fail(Sprintf("router: too many variables in %q", path_template));
    auto id = impl_->PatternId(s.varPattern);
    if (!id) return Fail(id.error());
    pattern_ids.push_back(*id);
    route.vars.emplace_back(std::string(s.varName), static_cast<std::uint16_t>(i));
  }

  const auto index = static_cast<std::uint32_t>(impl_->routes.size());
  std::uint32_t node = 0;
  // Every node on the way down, root included, must learn of the index, or Visit would skip the
  // new route.
  impl_->nodes[0].minRoute = std::min(impl_->nodes[0].minRoute, index);
  for (std::size_t i = 0; i < segs->size(); ++i) {
    node = impl_->Child(node, (*segs)[i], pattern_ids[i]);
    impl_->nodes[node].minRoute = std::min(impl_->nodes[node].minRoute, index);
  }
  impl_->nodes[node].routes.push_back(index);
  impl_->routes.push_back(std::move(route));
  return {};
}

void Router::AddPrefix(std::string_view prefix, Handler handler) {
  Route route;
  route.prefix = prefix;
  route.handler = std::move(handler);
  // Indices are appended in rising order; Find relies on this to stop at the first prefix that
  // fits.
  impl_->prefixRoutes.push_back(static_cast<std::uint32_t>(impl_->routes.size()));
  impl_->routes.push_back(std::move(route));
}

std::vector<Router::Name> Router::Names() const {
  std::vector<Name> out;
  out.reserve(impl_->routes.size());
  // In registration order, so entry i names the route that Find reports as i.
  for (const Route& r : impl_->routes) out.push_back({r.method, r.method.empty() ? r.prefix : r.pathTemplate});
  return out;
}

// The handler pointer leads into the route table, so it must not be kept across a further Add or
// AddPrefix.
Router::Match Router::Find(std::string_view method, std::string_view path) const {
  Match m;
  std::array<std::string_view, kMaxSegments> segs;
  std::size_t n = 0;
  bool too_deep = path.empty() || path[0] != '/';
  if (!too_deep) {
    std::string_view rest = path.substr(1);
    while (true) {
      // Add refuses templates this long, so the trie has no match to offer; prefix routes are
      // still tried.
      if (n == kMaxSegments) {
        too_deep = true;
        break;
      }
      const std::size_t slash = rest.find('/');
      segs[n++] = rest.substr(0, slash);
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  Impl::Walk walk{*impl_, method, std::span<const std::string_view>(segs.data(), n)};
  if (!too_deep) walk.Visit(0, 0);
  for (std::uint32_t ri : impl_->prefixRoutes) {
    // From here on prefix routes were registered after the trie's match and lose to it.
    if (ri >= walk.best) break;
    if (path.starts_with(impl_->routes[ri].prefix)) {
      walk.best = ri;
      break;
    }
  }
  m.pathMatched = walk.pathMatched;
  if (walk.best == kNone) return m;
  const Route& route = impl_->routes[walk.best];
  m.handler = &route.handler;
  m.route = static_cast<int>(walk.best);
  m.pathMatched = true;
  // The trie matched at a depth equal to the segment count, so each index is within the path.
  // Prefix routes have no variables.
  for (const auto& [name, index] : route.vars) m.vars[m.varCount++] = {name, segs[index]};
  return m;
}

boost::asio::awaitable<void> Router::Serve(Request& req, Response& res) const {
  if (!IsCleanPath(req.Path())) {
    WriteRedirect(req, res);
    co_return;
  }
  const Match m = Find(req.Method(), req.Path());
  if (m.handler) {
    req.SetVars(m.Vars());
    req.SetRoute(m.route);
    co_await (*m.handler)(req, res);
  } else if (m.pathMatched) {
    WriteMethodNotAllowed(res);
  } else {
    WriteNotFound(res);
  }
}

void Router::WriteNotFound(Response& res) { res.SetText(404, "404 page not found\n"); }

void Router::WriteMethodNotAllowed(Response& res) { res.SetStatus(405); }

void Router::WriteRedirect(const Request& req, Response& res) {
  std::string location;
  if (!req.Scheme().empty()) {
    location += req.Scheme();
    location += "://";
    location += req.Authority();
  }
  location += EscapePath(CleanPath(req.Path()));
  // The mark is tested apart from the query, so a bare "?" with nothing after it survives the
  // redirect.
  if (req.HasQueryMark() || !req.RawQuery().empty()) {
    location += '?';
    location += req.RawQuery();
  }
  res.SetStatus(301);
  res.SetHeader("Location", location);
}

}  // namespace apigw::http
