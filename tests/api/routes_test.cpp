/*
 * Checks the route table that Routes() returns as plain data, without serving a request. Small
 * helpers find rows, count them by a key and compare paths; the tests use them to pin the order of
 * the handler blocks, the totals per column, the named exceptions and the rule that an earlier
 * path must not take a later one's requests. CheckRoutes is also tested on rows built by hand with
 * Row, because its refusals need tables that break its rules. The helpers hand out pointers into
 * the table, so they rely on Routes() giving the same storage at each call.
 */
#include "api/route.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "messaging/subject.hpp"

namespace apigw::api {
namespace {

// There is no slash at the end, so paths given to Find begin with one, and cutting the prefix off
// a full path leaves "/auth/login" with its slash.
constexpr std::string_view kPrefix = "/api/{apiVersion}";

// The row registered for method and path (given below the common prefix), or null.
const Route* Find(HttpMethod m, std::string_view path) {
  // The comparison is on the text of the template, not a match as a router does it: "/accounts/7"
  // finds nothing even though "/accounts/{id}" is registered.
  const std::string full = std::string(kPrefix) + std::string(path);
  for (const auto& r : Routes())
    if (r.method == m && r.path == full) return &r;
  return nullptr;
}

// The position of a row in the table, from the distance between its address and the first row's;
// -1 when there is no such row. Since -1 is below every real position, a caller that compares two
// positions has to think of the missing row as well.
std::ptrdiff_t IndexOf(HttpMethod m, std::string_view path) {
  const Route* r = Find(m, path);
  return r ? r - Routes().data() : -1;
}

// The operation as one word for sets and messages. A task may hold dots of its own: scope
// "qrlgroup" with task "rollingupgrade.next" gives "qrlgroup.rollingupgrade.next".
std::string SubjectKey(const CoreOperation& op) { return std::string(op.scope) + "." + std::string(op.task); }

// A row without a record reads as the empty name, so that the tables below can write "" for it
// instead of handling null.
std::string_view RecordName(const Route& r) { return r.record ? r.record->name : std::string_view(); }

// Key is named by the caller and F is deduced from the lambda. A value that no row has gets no
// entry at all, rather than one with 0, so comparing whole maps also fails on a value nobody
// expected.
template <class Key, class F>
std::map<Key, int> CountBy(F key) {
  std::map<Key, int> out;
  for (const auto& r : Routes()) ++out[key(r)];
  return out;
}

// Splits a path at its slashes. The path must begin with one, because each round drops the first
// character without looking at it. Empty parts are kept: "/a//b" gives "a", "", "b", and "/a/"
// gives "a", "", which is what lets the test for clean paths see them.
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    path.remove_prefix(1);  // the slash
    auto end = path.find('/');
    out.push_back(path.substr(0, end));
    // The slash stays at the front of the rest, as the next round expects; without another slash
    // the path becomes empty and the loop ends.
    path = end == std::string_view::npos ? std::string_view{} : path.substr(end);
  }
  return out;
}

bool IsDigits(std::string_view s) {
  // all_of is true for an empty range, hence the separate test for empty. The parameter is
  // unsigned char because isdigit is undefined for negative values other than EOF.
  return !s.empty() && std::ranges::all_of(s, [](unsigned char ch) { return std::isdigit(ch) != 0; });
}

// Whether a request path that `later` accepts can also be accepted by `earlier`:
// a variable takes any segment, the digits-only variable only a fixed number.
bool Shadows(std::string_view earlier, std::string_view later) {
  auto e = Segments(earlier), l = Segments(later);
  // Each part of a template stands for exactly one segment, so paths of different length never
  // compete: "/stats" cannot take "/stats/mem".
  if (e.size() != l.size()) return false;
  for (std::size_t i = 0; i < e.size(); ++i) {
    if (e[i] == "{id:[0-9]+}") {
      if (!IsDigits(l[i])) return false;
    } else if (!e[i].starts_with('{') && e[i] != l[i]) {
      return false;
    }
  }
  return true;
}

// Expected figures in this file are counted from the published route list,
// never from routes.cpp; route_list_test.cpp compares every row in full.

TEST(Routes, AllRoutesInHandlerGroupsInRegistrationOrder) {
  // The block sizes listed below add up to the same 258.
  ASSERT_EQ(Routes().size(), 258u);
  // Run-length of the handler column: each class's rows are one block, the
  // blocks come in registration order, and each block has its row count.
  const std::vector<std::pair<std::string_view, int>> want = {
      {"AuthHandler", 11},         {"CommandHandler", 1},
      {"DebugHandler", 2},         {"AccountHandler", 10},
      {"OwnershipHandler", 1},     {"PermHandler", 6},
      {"RoleHandler", 6},          {"OrgHandler", 12},
      {"IDPHandler", 5},           {"PrivateTokenHandler", 5},
      {"SharedTokenHandler", 6},   {"SessionHandler", 5},
      {"APILogHandler", 1},        {"AgentHandler", 17},
      {"RouterHandler", 16},       {"TagHandler", 9},
      {"RoutingRuleHandler", 5},   {"PluginGRPCHandler", 5},
      {"RoutingPluginHandler", 5}, {"ExternalRouteHandler", 5},
      {"TagRouteHandler", 5},      {"ASNRouteHandler", 5},
      {"CIDRRouteHandler", 5},     {"RegExpRouteHandler", 5},
      {"RejectRouteHandler", 5},   {"GeolocationRouteHandler", 7},
      {"DomainHandler", 9},        {"InvalidationHandler", 9},
      {"FileHandler", 9},          {"QRLGroupHandler", 30},
      {"StatsHandler", 7},         {"ConfigHandler", 3},
      {"ConfigSetHandler", 6},     {"CertificateHandler", 8},
      {"ACMEHandler", 7},          {"GitRepoHandler", 5},
  };
  std::vector<std::pair<std::string_view, int>> got;
  for (const auto& r : Routes()) {
    // A new run opens whenever the handler differs from the row before. A class whose rows were
    // split into two places would give two entries and so fail, even with the right total.
    if (got.empty() || got.back().first != r.handler) got.emplace_back(r.handler, 0);
    ++got.back().second;
  }
  EXPECT_EQ(got, want);
}

TEST(Routes, CountsPerMethodShapeAuthBodyAndTimeout) {
  using M = HttpMethod;
  // The extra parentheses keep the commas of the template arguments and braces from being read as
  // separators of macro arguments. Each of the five maps adds up to 258, here 116 + 57 + 49 + 36,
  // so a row added to the table changes one number in every map.
  EXPECT_EQ((CountBy<M>([](const Route& r) { return r.method; })),
            (std::map<M, int>{{M::GET, 116}, {M::POST, 57}, {M::PUT, 49}, {M::DELETE, 36}}));
  using S = SuccessShape;
  EXPECT_EQ((CountBy<S>([](const Route& r) { return r.success; })),
            (std::map<S, int>{{S::body200, 155}, {S::body201, 26}, {S::empty200, 76}, {S::multiStatus, 1}}));
  using A = AuthMode;
  EXPECT_EQ((CountBy<A>([](const Route& r) { return r.auth; })),
            (std::map<A, int>{{A::on, 252}, {A::off, 5}, {A::purge, 1}}));
  using B = BodyKind;
  EXPECT_EQ((CountBy<B>([](const Route& r) { return r.body; })),
            (std::map<B, int>{{B::none, 185}, {B::record, 66}, {B::listOf, 2}, {B::deploy, 4}, {B::parsedBody, 1}}));
  using T = TimeoutClass;
  EXPECT_EQ((CountBy<T>([](const Route& r) { return r.timeout; })),
            (std::map<T, int>{{T::none, 1}, {T::nats, 223}, {T::compile, 33}, {T::debug, 1}}));
  // Success shape by method: creations are POSTs, every GET relays.
  EXPECT_EQ((CountBy<std::pair<M, S>>([](const Route& r) {
              // These pairs split up the counts above: for POST 25 + 26 + 5 + 1 make 57, and for
              // body200 116 + 25 + 10 + 4 make 155. A pair that is not listed, such as a GET with
              // an empty answer, must not occur.
              return std::pair{r.method, r.success};
            })),
            (std::map<std::pair<M, S>, int>{{{M::GET, S::body200}, 116},
                                            {{M::POST, S::body200}, 25},
                                            {{M::POST, S::body201}, 26},
                                            {{M::POST, S::empty200}, 5},
                                            {{M::POST, S::multiStatus}, 1},
                                            {{M::PUT, S::body200}, 10},
                                            {{M::PUT, S::empty200}, 39},
                                            {{M::DELETE, S::body200}, 4},
                                            {{M::DELETE, S::empty200}, 32}}));
}

TEST(Routes, ValidatedRecordsPerName) {
  // The body kind is part of the key, so a record that moves from one kind to another shows even
  // if its name and count stay the same.
  auto got = CountBy<std::pair<BodyKind, std::string_view>>([](const Route& r) {
    return std::pair{r.body, RecordName(r)};
  });
  using B = BodyKind;
  // The entries of kind record add up to the 66 of the count by body kind. The empty names under
  // none and deploy state that those rows carry no record.
  const std::map<std::pair<B, std::string_view>, int> want = {
      {{B::none, ""}, 185},
      {{B::deploy, ""}, 4},
      {{B::listOf, "Config"}, 2},
      {{B::parsedBody, "BasicInvalidationRequest"}, 1},
      {{B::record, "Account"}, 4},
      {{B::record, "CertificateTLS"}, 4},
      {{B::record, "Tag"}, 4},
      {{B::record, "SharedToken"}, 3},
      {{B::record, "Domain"}, 3},
      {{B::record, "File"}, 3},
      {{B::record, "MFACodeRequest"}, 2},
      {{B::record, "Perm"}, 2},
      {{B::record, "Role"}, 2},
      {{B::record, "Org"}, 2},
      {{B::record, "IDP"}, 2},
      {{B::record, "PrivateToken"}, 2},
      {{B::record, "RoutingRules"}, 2},
      {{B::record, "PluginGRPC"}, 2},
      {{B::record, "RoutingPlugin"}, 2},
      {{B::record, "ExternalRoute"}, 2},
      {{B::record, "TagRoute"}, 2},
      {{B::record, "ASNRoute"}, 2},
      {{B::record, "CIDRRoute"}, 2},
      {{B::record, "RegExpRoute"}, 2},
      {{B::record, "RejectRoute"}, 2},
      {{B::record, "GeolocationRoute"}, 2},
      {{B::record, "QRLGroup"}, 2},
      {{B::record, "ConfigSet"}, 2},
      {{B::record, "ACMEAccount"}, 2},
      {{B::record, "GitRepo"}, 2},
      {{B::record, "SelectOrgRequest"}, 1},
      {{B::record, "RouterTrace"}, 1},
      {{B::record, "Invalidation"}, 1},
      {{B::record, "RollingUpgrade"}, 1},
      {{B::record, "ReqAcmeDirectoryURL"}, 1},
  };
  EXPECT_EQ(got, want);
  // The map above says that there are four deploy bodies but not where. Finding that kind on four
  // different functions accounts for all of them.
  for (auto [name, fn] : {std::pair{"QRLGroupHandler", "Deploy"},
                          {"QRLGroupHandler", "Compile"},
                          {"QRLGroupHandler", "CompileFiles"},
                          {"QRLGroupHandler", "Validate"}}) {
    auto it = std::ranges::find_if(Routes(), [&](const Route& r) { return r.handler == name && r.function == fn; });
    // Must stop the test here, as the iterator is dereferenced next.
    ASSERT_NE(it, Routes().end()) << fn;
    EXPECT_EQ(it->body, BodyKind::deploy) << fn;
  }
}

TEST(Routes, FiveUnauthenticatedRoutesAndOnePurgeRoute) {
  // A set, since only membership counts here and not the order in the table. The method belongs to
  // the key because one path can be registered under several methods.
  std::set<std::pair<HttpMethod, std::string>> off;
  // Keeps the row's address rather than its path, so that all its columns can be checked below.
  std::vector<const Route*> purge;
  for (const auto& r : Routes()) {
    if (r.auth == AuthMode::off) off.emplace(r.method, r.path.substr(kPrefix.size()));
    if (r.auth == AuthMode::purge) purge.push_back(&r);
  }
  using M = HttpMethod;
  EXPECT_EQ(off, (std::set<std::pair<M, std::string>>{{M::POST, "/auth/login"},
                                                      {M::POST, "/auth/oauth/token"},
                                                      {M::POST, "/auth/refresh"},
                                                      {M::GET, "/orgs/{id}/callback"},
                                                      {M::POST, "/sessions/state"}}));
  // An assertion and not an expectation: purge[0] would be out of bounds on an empty list.
  ASSERT_EQ(purge.size(), 1u);
  const Route& basic = *purge[0];
  EXPECT_EQ(basic.method, HttpMethod::POST);
  EXPECT_EQ(basic.path, "/api/{apiVersion}/invalidations/basic");
  EXPECT_EQ(basic.handler, "InvalidationHandler");
  EXPECT_EQ(basic.function, "Basic");
  EXPECT_EQ(basic.endpoint, EndpointKind::basicInvalidation);
  EXPECT_EQ(basic.body, BodyKind::parsedBody);
  // Compares addresses: the row must point at this very record, and an equal copy under the same
  // name would not do.
  EXPECT_EQ(basic.record, &ds::kBasicInvalidationRequest);
  EXPECT_EQ(basic.success, SuccessShape::multiStatus);
  // The gateway answers this row by itself, so there is no wait for the core, and its timeout must
  // be none. CheckRoutes refuses any other pairing.
  EXPECT_FALSE(basic.Forwarded());
  EXPECT_EQ(basic.timeout, TimeoutClass::none);
}

TEST(Routes, SpecialEndpointsAreExactlyTheirRows) {
  using M = HttpMethod;
  // The lists keep every row of a kind, so a second row with, say, the login endpoint would make
  // its list longer and fail the comparison.
  std::map<EndpointKind, std::vector<std::pair<M, std::string>>> got;
  // Ordinary forwarded rows are passed over; any other kind lands in the map, including one that
  // the expected table does not know.
  for (const auto& r : Routes())
    if (r.endpoint != EndpointKind::forward) got[r.endpoint].emplace_back(r.method, r.path.substr(kPrefix.size()));
  const std::map<EndpointKind, std::vector<std::pair<M, std::string>>> want = {
      {EndpointKind::login, {{M::POST, "/auth/login"}}},
      {EndpointKind::loginOAuth, {{M::POST, "/auth/oauth/token"}}},
      {EndpointKind::refresh, {{M::POST, "/auth/refresh"}}},
      {EndpointKind::callback, {{M::GET, "/orgs/{id}/callback"}}},
      {EndpointKind::basicInvalidation, {{M::POST, "/invalidations/basic"}}},
  };
  EXPECT_EQ(got, want);
  // The login pair shares one operation; sessions/state rides on session.create.
  EXPECT_EQ(SubjectKey(Find(M::POST, "/auth/oauth/token")->operation), "auth.login");
  // This row is open to callers without a token, yet it is no special endpoint: it is absent from
  // the map above and is forwarded like the others.
  EXPECT_EQ(SubjectKey(Find(M::POST, "/sessions/state")->operation), "session.create");
}

TEST(Routes, PathsAreCleanAndUnique) {
  std::set<std::pair<HttpMethod, std::string>> seen;
  for (const auto& r : Routes()) {
    // The second member is false when the pair was in the set already. The same path under another
    // method is a different pair and passes.
    EXPECT_TRUE(seen.emplace(r.method, r.path).second) << ToString(r.method) << " " << r.path;
    ASSERT_TRUE(r.path.starts_with(std::string(kPrefix) + "/")) << r.path;
    // Goes over the full path with its prefix, which is why "{apiVersion}" is among the accepted
    // variables.
    for (auto seg : Segments(r.path)) {
      // An empty segment means a doubled slash or one at the end of the path.
      EXPECT_FALSE(seg.empty() || seg == "." || seg == "..") << r.path;
      if (seg.starts_with('{')) {
        // The list is closed on purpose of Shadows as well: it knows the digits-only variable by
        // this exact text and treats every other brace as a variable that takes anything. A new
        // pattern here needs a matching branch there.
        EXPECT_TRUE(seg == "{apiVersion}" || seg == "{id}" || seg == "{id2}" || seg == "{aggr}" || seg == "{id:[0-9]+}")
            << r.path;
      }
    }
  }
}

TEST(Routes, NoRouteIsHiddenBehindAnEarlierOne) {
  // First match wins, so a fixed path must come before a sibling variable
  // that would take its requests (accounts/attributes before accounts/{id}).
  const auto& routes = Routes();
  // Compares each row with all rows before it, about 33,000 pairs for 258 rows, most of which end
  // at a differing method or segment count.
  for (std::size_t j = 0; j < routes.size(); ++j) {
    for (std::size_t i = 0; i < j; ++i) {
      // Rows of different methods do not compete for a request, so their order is free.
      if (routes[i].method != routes[j].method) continue;
      // The order of the arguments matters: the row registered first is the one that might take
      // the other's requests.
      EXPECT_FALSE(Shadows(routes[i].path, routes[j].path))
          << ToString(routes[j].method) << " " << routes[j].path << " is taken by " << routes[i].path;
    }
  }
}

// Tests the helper itself, because the test over the table would also pass if Shadows returned
// false for everything.
TEST(Routes, ShadowCheckSeesAVariableBeforeAFixedSibling) {
  EXPECT_TRUE(Shadows("/api/{apiVersion}/accounts/{id}", "/api/{apiVersion}/accounts/attributes"));
  // The reverse order is fine: the fixed path takes only its own word, and every other id still
  // reaches the variable.
  EXPECT_FALSE(Shadows("/api/{apiVersion}/accounts/attributes", "/api/{apiVersion}/accounts/{id}"));
  // "stop" is not a number, so the digits-only variable leaves it alone; "12" below is one and
  // would be taken.
  EXPECT_FALSE(
      Shadows("/api/{apiVersion}/auth/impersonate/org/{id:[0-9]+}", "/api/{apiVersion}/auth/impersonate/org/stop"));
  EXPECT_TRUE(
      Shadows("/api/{apiVersion}/auth/impersonate/org/{id:[0-9]+}", "/api/{apiVersion}/auth/impersonate/org/12"));
}

TEST(Routes, FixedPathsComeBeforeTheirVariableSiblings) {
  using M = HttpMethod;
  // Both sides name the same method, since the order only counts within one.
  EXPECT_LT(IndexOf(M::GET, "/accounts/attributes"), IndexOf(M::GET, "/accounts/{id}"));
  EXPECT_LT(IndexOf(M::PUT, "/accounts/attributes"), IndexOf(M::PUT, "/accounts/{id}"));
  EXPECT_LT(IndexOf(M::GET, "/stats/mem"), IndexOf(M::GET, "/stats/{aggr}"));
  EXPECT_LT(IndexOf(M::GET, "/stats/descr"), IndexOf(M::GET, "/stats/{aggr}"));
  EXPECT_LT(IndexOf(M::GET, "/routers/ips"), IndexOf(M::GET, "/routers/{id}"));
  EXPECT_LT(IndexOf(M::PUT, "/agents/routing/resume"), IndexOf(M::PUT, "/agents/{id}"));
  EXPECT_LT(IndexOf(M::GET, "/roles/templates"), IndexOf(M::GET, "/roles/{id}"));
  // A missing row has position -1 and would pass as "before", so these two lines check that the
  // fixed rows exist.
  EXPECT_GE(IndexOf(M::GET, "/accounts/attributes"), 0);
  EXPECT_GE(IndexOf(M::GET, "/stats/mem"), 0);
}

TEST(Routes, ForwardedSubjectsAreCoreSubjects) {
  auto kernos = messaging::NewKernos();
  ASSERT_TRUE(kernos.has_value());
  // Accepts letters only, and dots inside when dots is set. A scope must be a single word, while a
  // task like "rollingupgrade.create" may have several. The empty string is refused explicitly, as
  // all_of would accept it.
  auto word = [](std::string_view s, bool dots) {
    return !s.empty() && !s.starts_with('.') && !s.ends_with('.') && std::ranges::all_of(s, [&](char ch) {
      return std::isalpha(static_cast<unsigned char>(ch)) || (dots && ch == '.');
    });
  };
  // A function of a handler class is one operation of the core, on one subject.
  std::map<std::string, std::set<std::string>> subjectsOfFunction;
  // The same relation kept from both sides: one map shows a function that uses two subjects, the
  // other a subject that serves two functions.
  std::map<std::string, std::set<std::string>> functionsOfSubject;
  for (const auto& r : Routes()) {
    // A row that the gateway serves itself has no subject to check.
    if (!r.Forwarded()) continue;
    const auto& op = r.operation;
    EXPECT_TRUE(word(op.scope, false)) << r.path << " scope " << op.scope;
    EXPECT_TRUE(word(op.task, true)) << r.path << " task " << op.task;
    // Ties the table to the messaging code: for scope "auth" and task "login" the line must be
    // "v1.kernos.auth.login".
    EXPECT_EQ((*kernos)->Line(op.scope, op.task), "v1.kernos." + SubjectKey(op)) << r.path;
    const std::string function = std::string(r.handler) + "." + std::string(r.function);
    subjectsOfFunction[function].insert(SubjectKey(op));
    functionsOfSubject[SubjectKey(op)].insert(function);
  }
  // Counts distinct subjects, not rows. Several rows can share one, as "/stats" paths with and
  // without an aggregation do.
  EXPECT_EQ(functionsOfSubject.size(), 235u);
  for (const auto& [function, subjects] : subjectsOfFunction) EXPECT_EQ(subjects.size(), 1u) << function;
  // The subjects that serve more than one function: the login pair, the
  // statistics of all and of one, compiling files or a group, the deploy logs
  // listed or read, and the token updates, which the core tells from creations
  // by "apimethod" and the path id.
  const std::map<std::string, std::set<std::string>> shared = {
      {"auth.login", {"AuthHandler.Login", "AuthHandler.LoginOAuth"}},
      {"privatetoken.create", {"PrivateTokenHandler.Create", "PrivateTokenHandler.Update"}},
      {"sharedtoken.create", {"SharedTokenHandler.Create", "SharedTokenHandler.Update"}},
      {"agent.tolmerestat", {"AgentHandler.Stats", "AgentHandler.AgentStats"}},
      {"router.tolmerestat", {"RouterHandler.Stats", "RouterHandler.RouterStats"}},
      {"tag.tolmerestat", {"TagHandler.Stats", "TagHandler.TagStats"}},
      {"domain.tolmerestat", {"DomainHandler.Stats", "DomainHandler.DomainStats"}},
      {"qrlgroup.tolmerestat", {"QRLGroupHandler.Stats", "QRLGroupHandler.QRLGroupStats"}},
      {"qrlgroup.compile", {"QRLGroupHandler.CompileFiles", "QRLGroupHandler.Compile"}},
      {"qrlgroup.deploylogs", {"QRLGroupHandler.AllDeployLogs", "QRLGroupHandler.ReadDeployLogs"}},
  };
  // Every subject in use must either match its entry in shared exactly or serve a single function.
  // Sharing a subject on a new route therefore fails until it is added to the table above.
  for (const auto& [subject, functions] : functionsOfSubject) {
    auto it = shared.find(subject);
    if (it != shared.end()) {
      EXPECT_EQ(functions, it->second);
    } else {
      EXPECT_EQ(functions.size(), 1u) << subject;
    }
  }
}

TEST(Routes, LongWaitsAreExactlyOnTheSlowSubjects) {
  // Compiling and statistics across the fleet wait for compile-timeout, the
  // core's debug collection 600 seconds, every other subject nats-timeout.
  const std::set<std::string> slow = {
      "qrlgroup.create",
      "qrlgroup.update",
      "qrlgroup.deploy",
      "qrlgroup.reload",
      "qrlgroup.compile",
      "qrlgroup.validate",
      "qrlgroup.tolmerestat",
      "agent.tolmerestat",
      "router.tolmerestat",
      "tag.tolmerestat",
      "qrlgroup.validaterouting",
      "cidrroute.all",
      "geolocationroute.all",
      "asnroute.all",
      "stats.read",
      "domain.tolmerestat",
  };
  // A set drops repeated entries, so the size shows that no name in the list was written twice.
  ASSERT_EQ(slow.size(), 16u);
  std::set<std::string> seen;
  for (const auto& r : Routes()) {
    const std::string where = std::string(ToString(r.method)) + " " + r.path;
    // Without a subject there is nothing to look up in the list, so these rows are settled first.
    if (!r.Forwarded()) {
      EXPECT_EQ(r.timeout, TimeoutClass::none) << where;
      continue;
    }
    const std::string subject = SubjectKey(r.operation);
    // The debug subject is tested first, then the list, and the rest fall to the ordinary wait.
    // "stats.read" is in the list and gets compile; "stats.mem" is not and gets nats.
    const TimeoutClass want = subject == "debug.all"   ? TimeoutClass::debug
                              : slow.contains(subject) ? TimeoutClass::compile
                                                       : TimeoutClass::nats;
    EXPECT_EQ(r.timeout, want) << where;
    // Collects the listed subjects that some row really uses. The comparison after the loop then
    // finds a name left in the list after its last route is gone. The 33 rows with this wait share
    // these 16 subjects.
    if (want == TimeoutClass::compile) seen.insert(subject);
  }
  EXPECT_EQ(seen, slow) << "a slow subject that no row uses";
  // The real table must also pass the check whose refusals are tested below.
  EXPECT_TRUE(CheckRoutes(Routes()));
}

// A forwarded row with only the facts CheckRoutes looks at.
Route Row(HttpMethod m, std::string path, CoreOperation op, TimeoutClass t, ReturnShape returns = ReturnShape::unnamed,
          SuccessShape success = SuccessShape::body200) {
  // The group is given no record, which the case of a returned record depends on. Every row is
  // marked with the forward endpoint; the cases for a row served by the gateway instead pass an
  // empty operation, and that alone has to make it count as not forwarded.
  return Route{
      .method = m,
      .path = std::move(path),
      .auth = AuthMode::on,
      .handler = "TestHandler",
      .function = "F",
      .operation = op,
      .body = BodyKind::none,
      .record = nullptr,
      .success = success,
      .endpoint = EndpointKind::forward,
      .timeout = t,
      .logWriteFailure = true,
      .group = {.handler = "TestHandler", .tag = "Test", .idPrefix = "test", .noun = "thing"},
      .doc = {.returns = returns},
  };
}

TEST(CheckRoutes, RefusesWhatARowCannotSeeOnItsOwn) {
  using M = HttpMethod;
  using T = TimeoutClass;
  // Subject "x.read", shared by most rows below so that a conflict between rows comes from their
  // waits or paths alone.
  const CoreOperation read{"x", "read"};
  struct Case {
    std::string_view name;
    std::vector<Route> rows;
    std::string_view error;
  } cases[] = {
      {"one subject, two waits",
       {Row(M::GET, "/x", read, T::compile), Row(M::GET, "/x/{aggr}", read, T::nats)},
       "routes GET /x and GET /x/{aggr} share the subject x.read but wait differently"},
      {"one method and path twice",
       {Row(M::GET, "/x", read, T::nats), Row(M::GET, "/x", {"x", "other"}, T::nats)},
       "route GET /x is in the table twice"},
      {"a wait on a row served by the gateway",
       {Row(M::POST, "/basic", {}, T::compile)},
       "route POST /basic waits for the core but is not forwarded"},
      {"a forwarded row without a wait",
       {Row(M::GET, "/x", read, T::none)},
       "route GET /x is forwarded without a wait"},
      {"a returned record in a group without one",
       {Row(M::GET, "/x/{id}", read, T::nats, ReturnShape::record)},
       "route GET /x/{id} returns its group's record, but the group names none"},
      {"a returned listing with an empty body",
       {Row(M::GET, "/x", read, T::nats, ReturnShape::list, SuccessShape::empty200)},
       "route GET /x answers with an empty body but returns a record"},
  };
  // Each table breaks one rule, and the whole message is compared, so a refusal for some other
  // reason does not count as a pass.
  for (const auto& c : cases) {
    auto checked = CheckRoutes(c.rows);
    // Stops at a table that was accepted, because the error read next would not be there.
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().Message(), c.error) << c.name;
  }
  // Same path under another method, same wait on one subject, other subjects waiting otherwise: fine.
  const std::vector<Route> fine = {
      Row(M::GET, "/x", read, T::compile),
      Row(M::PUT, "/x", {"x", "update"}, T::nats),
      Row(M::GET, "/x/{aggr}", read, T::compile),
      Row(M::POST, "/basic", {}, T::none),
      // A listing needs no record: it is still paged.
      Row(M::GET, "/x/list", {"x", "all"}, T::nats, ReturnShape::list),
  };
  // The table as a whole has to pass; it places the allowed neighbours of the refused cases side
  // by side, such as "/basic" with neither an operation nor a wait.
  EXPECT_TRUE(CheckRoutes(fine));
}

TEST(Routes, OnlyTheQRLDeployFunctionsLeaveWriteFailuresUnlogged) {
  // Function names are enough as a key, since the loop also requires the same handler for every
  // row it collects.
  std::set<std::string_view> quiet;
  for (const auto& r : Routes()) {
    if (r.logWriteFailure) continue;
    EXPECT_EQ(r.handler, "QRLGroupHandler");
    quiet.insert(r.function);
  }
  EXPECT_EQ(quiet, (std::set<std::string_view>{"Deploy", "DeployStatus", "AllDeployLogs", "ReadDeployLogs"}));
  // The set would hide a second row of the same function. Four rows for four names mean one row
  // each. The projection reads the flag from each route, and the count is of those where it is
  // false.
  EXPECT_EQ(std::ranges::count(Routes(), false, &Route::logWriteFailure), 4);
}

// Names single rows whose function, subject, answer or record a reader would not guess from the
// other rows of the resource. All four DELETE rows that answer with a body are here: "/stats",
// "/auth/impersonate/org/stop", "/invalidations/{id}" and "/invalidations".
TEST(Routes, RowsThatDepartFromTheirResourcesPattern) {
  using M = HttpMethod;
  using S = SuccessShape;
  struct Case {
    M method;
    std::string_view path;
    std::string_view function;
    // Scope and task joined by a dot, in the form SubjectKey gives.
    std::string_view subject;
    S success;
    // Empty for a row that has no record; for a list body it is the name of the element.
    std::string_view record;
  } cases[] = {
      {M::GET, "/accounts/attributes", "RetrieveAttributes", "account.retrieveattributes", S::body200, ""},
      {M::GET, "/stats/mem", "MemStats", "stats.mem", S::body200, ""},
      {M::GET, "/stats/{aggr}", "Stats", "stats.read", S::body200, ""},
      {M::DELETE, "/stats", "Delete", "stats.delete", S::body200, ""},
      {M::GET, "/routers/ips", "RouterAddresses", "router.ips", S::body200, ""},
      {M::POST, "/routers/trace", "Trace", "router.trace", S::body200, "RouterTrace"},
      {M::POST, "/auth/impersonate/org/{id:[0-9]+}", "ImpersonateOrgStart", "auth.impersonateorgstart", S::body200, ""},
      {M::DELETE, "/auth/impersonate/org/stop", "ImpersonateOrgStop", "auth.impersonateorgstop", S::body200, ""},
      {M::POST, "/sessions", "CreateCustom", "session.custom", S::body200, ""},
      {M::PUT, "/sharedtokens", "Use", "sharedtoken.use", S::body200, "SharedToken"},
      {M::PUT, "/sharedtokens/{id}", "Update", "sharedtoken.create", S::empty200, "SharedToken"},
      {M::PUT, "/privatetokens/{id}", "Update", "privatetoken.create", S::empty200, "PrivateToken"},
      {M::DELETE, "/invalidations/{id}", "Delete", "invalidation.delete", S::body200, ""},
      {M::DELETE, "/invalidations", "DeleteAll", "invalidation.deleteall", S::body200, ""},
      {M::GET, "/invalidations/{id}/errors-grouped", "ReadErrorsGrouped", "invalidation.errorsgrouped", S::body200, ""},
      {M::POST, "/qrlgroups/{id}/rolling-upgrade", "CreateRollingUpgrade", "qrlgroup.rollingupgrade.create", S::body200,
       "RollingUpgrade"},
      {M::DELETE, "/qrlgroups/{id}/rolling-upgrade", "DeleteRollingUpgrade", "qrlgroup.rollingupgrade.delete",
       S::empty200, ""},
      {M::PUT, "/qrlgroups/{id}/rolling-upgrade", "ApplyRollingUpgrade", "qrlgroup.rollingupgrade.apply", S::empty200,
       ""},
      {M::POST, "/qrlgroups/{id}/rolling-upgrade/next", "NextRollingUpgrade", "qrlgroup.rollingupgrade.next",
       S::body200, ""},
      {M::PUT, "/qrlgroups/{id}/rollback", "Rollback", "qrlgroup.rollback", S::body200, ""},
      {M::PUT, "/qrlgroups/{id}/undeploy", "Undeploy", "qrlgroup.undeploy", S::empty200, ""},
      {M::PUT, "/qrlgroups/{id}/reload", "Reload", "qrlgroup.reload", S::empty200, ""},
      {M::POST, "/qrlgroups/compile", "CompileFiles", "qrlgroup.compile", S::body200, ""},
      {M::POST, "/qrlgroups/{id}/domains", "AddDomain", "qrlgroup.domaintask", S::body200, "Domain"},
      {M::POST, "/acme", "Create", "acmeaccount.create", S::body200, "ACMEAccount"},
      {M::PUT, "/acme/{id}", "Update", "acmeaccount.update", S::body200, "ACMEAccount"},
      {M::PUT, "/agents/routing/resume", "AgentResumeRouting", "agent.agentresumerouting", S::body200, ""},
      {M::PUT, "/agents/routing/stop", "AgentStopRouting", "agent.agentstoprouting", S::body200, ""},
      {M::PUT, "/agents/{id}", "AddAgentTag", "agent.create", S::empty200, "Tag"},
      {M::PUT, "/configs", "Update", "config.update", S::empty200, "Config"},
      {M::GET, "/files/{id}/versions/{id2}", "AllVersions", "file.allversions", S::body200, ""},
      {M::GET, "/geolocationroutes/location/suggestions", "Suggestions", "geolocationroute.suggestions", S::body200,
       ""},
      {M::PUT, "/accounts/{id}/password", "Password", "account.passwordUpdate", S::empty200, ""},
  };
  for (const auto& tc : cases) {
    const Route* r = Find(tc.method, tc.path);
    // Stops at a missing row, as the pointer is followed in the lines below.
    ASSERT_NE(r, nullptr) << ToString(tc.method) << " " << tc.path;
    EXPECT_EQ(r->function, tc.function) << tc.path;
    // An Update can have a create subject, as "/sharedtokens/{id}" does, so function and subject
    // are compared separately.
    EXPECT_EQ(SubjectKey(r->operation), tc.subject) << tc.path;
    EXPECT_EQ(r->success, tc.success) << tc.path;
    EXPECT_EQ(RecordName(*r), tc.record) << tc.path;
  }
  EXPECT_EQ(Find(M::POST, "/sessions/state")->auth, AuthMode::off);
  // The record name "Config" is the same for one object and for a list of them, so the table above
  // cannot tell the two apart and the kind is checked here.
  EXPECT_EQ(Find(M::PUT, "/configs")->body, BodyKind::listOf);
  // Starting an impersonation is a POST with the digits-only variable; no GET with a plain {id}
  // may stand beside it.
  EXPECT_EQ(Find(M::GET, "/auth/impersonate/org/{id}"), nullptr);
}

}  // namespace
}  // namespace apigw::api
