// The generated API document against the route table and the records: every
// route is documented (with the few documented departures), and the document
// holds together (tags, operation ids, references, responses).
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "api/route.hpp"
#include "docs/documentation.hpp"
#include "ds/record_schema.hpp"

namespace apigw::docs {
namespace {

namespace bj = boost::json;

// Holds the generated API document against the route table and the record schemas. The document is
// filled and parsed once, on first use, and the tests share that parsed value read-only. Some
// tests go from the table to the document, using ExpectedPath and Lower to find each route's
// entry; others go from the document outwards through ForEachOperation, so gaps show in both
// directions. If filling fails, an empty object takes its place and the lookups of "paths" then
// throw, which fails the tests that need it.
const bj::object& Document() {
  static const bj::value doc = [] {
    auto filled = Fill(SwaggerInfo());
    EXPECT_TRUE(filled);
    return bj::parse(filled.value_or("{}"));
  }();
  return doc.as_object();
}

// Turns a method name such as GET into the lower-case key the document uses. The cast to unsigned
// char is needed because std::tolower is undefined for negative values, which a plain char can
// have.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Where a route should appear, written out here independently of the
// generator: the table's path without /api/{apiVersion}, except for the
// departures listed one by one. Empty for routes that stay undocumented.
std::string ExpectedPath(const api::Route& r) {
  // The prefix is cut by length, not compared, so the table's paths have to start with it:
  // "/api/{apiVersion}/accounts" becomes "/accounts".
  std::string p = r.path.substr(std::string_view("/api/{apiVersion}").size());
  if (p.find("{aggr}") != std::string::npos) return "";
  // Only GET is left out; other methods on this path fall through to the end and stay documented
  // under the same path.
  if (r.method == api::HttpMethod::GET && p == "/files/{id}/versions") return "";
  if (p == "/auth/oauth/token") return "/auth/oauth/token/";
  // The fixed word becomes a parameter, so this route shares a path entry with the other
  // /sessions/{id} operations.
  if (p == "/sessions/state") return "/sessions/{id}";
  // The table's variable carries a pattern for the router; the document shows the bare name.
  if (p == "/auth/impersonate/org/{id:[0-9]+}") return "/auth/impersonate/org/{id}";
  // The table numbers its second variable, while the document gives it a speaking name, here and
  // in the deploy log path below.
  if (p == "/files/{id}/versions/{id2}") return "/files/{id}/versions/{version}";
  if (p == "/qrlgroups/{id}/deploylogs/{id2}") return "/qrlgroups/{id}/deploylogs/{deployLogID}";
  return p;
}

// Goes from the table to the document first, then compares totals to catch the opposite mistake.
TEST(Document, EveryRouteIsDocumentedUnlessLeftOut) {
  const bj::object& paths = Document().at("paths").as_object();
  std::size_t documented = 0, left_out = 0;
  for (const api::Route& r : api::Routes()) {
    const std::string path = ExpectedPath(r);
    const std::string method = Lower(api::ToString(r.method));
    if (path.empty()) {
      ++left_out;
      continue;
    }
    ++documented;
    const bj::value* entry = paths.if_contains(path);
    // Ends the test on a missing path, since the next line dereferences the entry.
    ASSERT_NE(entry, nullptr) << path;
    EXPECT_TRUE(entry->as_object().contains(method)) << method << " " << path;
    // No path of the document still carries a table-only variable.
    EXPECT_EQ(path.find("id2"), std::string::npos) << path;
  }
  EXPECT_EQ(left_out, 12u);  // eleven {aggr} rows and the version listing without a version id
  // Each documented route was found above, so equal totals leave no room for an operation without
  // a route. Two routes landing on the same path and method would also upset the count.
  std::size_t operations = 0;
  for (const auto& kv : paths) operations += kv.value().as_object().size();
  EXPECT_EQ(operations, documented) << "the document describes an operation the table does not have";
  // Table paths that have no documented row must not appear either.
  EXPECT_FALSE(paths.contains("/auth/oauth/token"));
  // These table spellings were rewritten by ExpectedPath and must not exist beside the rewritten
  // ones.
  EXPECT_FALSE(paths.contains("/sessions/state"));
  // The path itself stays for its other methods; only its get entry is absent.
  EXPECT_FALSE(paths.at("/files/{id}/versions").as_object().contains("get"));
  EXPECT_FALSE(paths.contains("/stats/{aggr}"));
}

// Calls f(path, method, operation) for every documented operation.
void ForEachOperation(const std::function<void(const std::string&, const std::string&, const bj::object&)>& f) {
  // Every member of a path entry is taken as an operation, so the document must not put anything
  // else, such as shared parameters, at that level.
  for (const auto& p : Document().at("paths").as_object())
    for (const auto& m : p.value().as_object()) f(p.key(), m.key(), m.value().as_object());
}

TEST(Document, OperationsHaveTagsIdsAndTheirParameters) {
  // The complete list of tags. Each operation's tag must be in it, and the comparison after the
  // loop fails if a listed tag is used by no operation.
  const std::set<std::string> tags = {"Accounts",      "ACME",           "Agents",       "APILog",
                                      "ASNRoutes",     "Auth",           "Certificates", "CIDRRoutes",
                                      "Command",       "Configs",        "ConfigSets",   "Debug",
                                      "Domains",       "ExternalRoutes", "Files",        "GeolocationRoutes",
                                      "GitRepos",      "IDPs",           "Invalidation", "metric",
                                      "Orgs",          "Ownerships",     "Perms",        "plugingrpcs",
                                      "PrivateTokens", "RegExpRoutes",   "RejectRoutes", "Roles",
                                      "Routers",       "routingplugins", "RoutingRules", "Sessions",
                                      "SharedTokens",  "Statistics",     "TagRoutes",    "Tags",
                                      "QRLGroups"};
  std::set<std::string> ids, used_tags;
  // At least two lower-case parts joined by hyphens: "debug-system" matches, "debug" alone does
  // not.
  const std::regex id_form("[a-z0-9]+(-[a-z0-9]+)+");
  // Letters only, so a table variable such as {id2} would not be picked up as a path variable
  // here.
  const std::regex var("\\{([A-Za-z]+)\\}");
  ForEachOperation([&](const std::string& path, const std::string& method, const bj::object& op) {
    const std::string where = method + " " + path;
    // Must stop before element 0 is read. Inside the lambda an assertion returns from this one
    // call only, so the remaining operations are still checked.
    ASSERT_EQ(op.at("tags").as_array().size(), 1u) << where;
    const std::string tag(op.at("tags").as_array()[0].as_string());
    EXPECT_TRUE(tags.contains(tag)) << where << " " << tag;
    used_tags.insert(tag);
    const std::string id(op.at("operationId").as_string());
    EXPECT_TRUE(std::regex_match(id, id_form)) << where << " " << id;
    // insert reports false for a value already present, which is how a repeated id shows.
    EXPECT_TRUE(ids.insert(id).second) << "operation id used twice: " << id;
    EXPECT_FALSE(op.at("summary").as_string().empty()) << where;
    EXPECT_FALSE(op.at("description").as_string().empty()) << where;
    EXPECT_EQ(bj::serialize(op.at("produces")), R"(["application/json"])") << where;

    // Every variable of the path is a required path parameter, and nothing more.
    std::set<std::string> in_path, declared;
    // Collects the names between braces: "/files/{id}/versions/{version}" gives id and version.
    for (std::sregex_iterator it(path.begin(), path.end(), var), end; it != end; ++it) in_path.insert((*it)[1]);
    for (const auto& p : op.at("parameters").as_array()) {
      if (p.at("in").as_string() != "path") continue;
      declared.insert(std::string(p.at("name").as_string()));
      EXPECT_TRUE(p.at("required").as_bool()) << where;
    }
    // Equal sets rule out both a variable without a declaration and a declaration without a
    // variable.
    EXPECT_EQ(in_path, declared) << where;

    const bj::object& responses = op.at("responses").as_object();
    EXPECT_TRUE(responses.contains("200") || responses.contains("201")) << where;
    // Both error codes must be there for every operation and share one error schema.
    for (const char* code : {"400", "500"}) {
      ASSERT_TRUE(responses.contains(code)) << where << " " << code;
      EXPECT_EQ(responses.at(code).at("schema").at("$ref").as_string(), "#/definitions/ds.ErrorMsg") << where;
    }
  });
  EXPECT_EQ(used_tags, tags);
  // A few ids spelled out in full, because the pattern above would accept any well-formed name.
  for (const char* id : {"accounts-all", "accounts-create", "auth-login", "auth-oauth2-token", "qrlgroup-deploy",
                         "command-execute", "debug-system"})
    EXPECT_TRUE(ids.contains(id)) << id;
}

TEST(Document, BodiesSuccessCodesAndMediaTypesFollowTheTable) {
  const bj::object& paths = Document().at("paths").as_object();
  for (const api::Route& r : api::Routes()) {
    const std::string path = ExpectedPath(r);
    if (path.empty()) continue;
    const std::string where = std::string(api::ToString(r.method)) + " " + path;
    // at throws for an absent path or method, so a missing operation fails the test rather than
    // being skipped.
    const bj::object& op = paths.at(path).at(Lower(api::ToString(r.method))).as_object();
    // Stays null when the operation has no body parameter, which is an error only for the body
    // kinds tested below.
    const bj::value* body = nullptr;
    for (const auto& p : op.at("parameters").as_array())
      if (p.at("in").as_string() == "body") body = &p;
    // Both kinds send a single record, so the schema is a direct reference, for example
    // "#/definitions/ds.Account".
    if (r.body == api::BodyKind::record || r.body == api::BodyKind::parsedBody) {
      ASSERT_NE(body, nullptr) << where;
      EXPECT_EQ(body->at("schema").at("$ref").as_string(), "#/definitions/ds." + std::string(r.record->name)) << where;
    } else if (r.body == api::BodyKind::listOf) {
      // A list body is an array schema, with the record's reference one level deeper, under items.
      ASSERT_NE(body, nullptr) << where;
      EXPECT_EQ(body->at("schema").at("items").at("$ref").as_string(),
                "#/definitions/ds." + std::string(r.record->name));
    }
    const bj::object& responses = op.at("responses").as_object();
    // Only this shape answers 201. Any other success shape must offer 200 and must not mention
    // 201.
    if (r.success == api::SuccessShape::body201) {
      EXPECT_TRUE(responses.contains("201")) << where;
    } else {
      EXPECT_TRUE(responses.contains("200")) << where;
      EXPECT_FALSE(responses.contains("201")) << where;
    }
  }
  // The token request is a form, so it has its own media type and no parameter placed in the body.
  const bj::object& oauth = paths.at("/auth/oauth/token/").at("post").as_object();
  EXPECT_EQ(bj::serialize(oauth.at("consumes")), R"(["application/x-www-form-urlencoded"])");
  for (const auto& p : oauth.at("parameters").as_array()) EXPECT_NE(p.at("in").as_string(), "body");
  EXPECT_EQ(bj::serialize(paths.at("/accounts").at("post").at("consumes")), R"(["application/json"])");
  // Listings carry the pagination key and filters on the record's members.
  std::set<std::string> names;
  for (const auto& p : paths.at("/domains").at("get").at("parameters").as_array())
    if (p.at("in").as_string() == "query") names.insert(std::string(p.at("name").as_string()));
  EXPECT_TRUE(names.contains("take"));
  EXPECT_TRUE(names.contains("fqdn"));
  EXPECT_FALSE(names.contains("password"));
}

// The query parameters of an operation, by name.
std::set<std::string> QueryParams(const bj::object& op) {
  std::set<std::string> names;
  for (const auto& p : op.at("parameters").as_array())
    if (p.at("in").as_string() == "query") names.insert(std::string(p.at("name").as_string()));
  return names;
}

// Checks chosen operations exactly, then counts over the whole document, so a change elsewhere
// shows too.
TEST(Document, SuccessSchemasNameWhatTheOperationReturns) {
  const bj::object& paths = Document().at("paths").as_object();
  // The schema is compared as serialized text, so the order of its members matters as well.
  struct Case {
    std::string_view path, method, code, schema;  // schema empty: none named
  } cases[] = {
      {"/accounts", "get", "200", R"({"type":"array","items":{"$ref":"#/definitions/ds.Account"}})"},
      {"/accounts/{id}", "get", "200", R"({"$ref":"#/definitions/ds.Account"})"},
      {"/accounts", "post", "201", R"({"$ref":"#/definitions/ds.Account"})"},
      {"/acme", "post", "200", R"({"$ref":"#/definitions/ds.ACMEAccount"})"},
      {"/agents", "get", "200", R"({"type":"array","items":{"$ref":"#/definitions/ds.Agent"}})"},
      {"/accounts/{id}", "put", "200", ""},
      {"/accounts/attributes", "get", "200", ""},
      {"/configs", "put", "200", ""},
      // Groups without a record: their listings are paged all the same.
      {"/sessions", "get", "200", ""},
      {"/sessions/{id}", "get", "200", ""},
  };
  for (const auto& c : cases) {
    const bj::object& response = paths.at(c.path).at(c.method).at("responses").at(c.code).as_object();
    const bj::value* schema = response.if_contains("schema");
    // An absent schema is turned into an empty string, which is what the rows without one expect.
    EXPECT_EQ(schema ? bj::serialize(*schema) : "", c.schema) << c.method << " " << c.path;
  }
  // The query parameter "take" is the mark of a paged listing; reading a single session has none.
  EXPECT_TRUE(QueryParams(paths.at("/sessions").at("get").as_object()).contains("take"));
  EXPECT_FALSE(QueryParams(paths.at("/sessions/{id}").at("get").as_object()).contains("take"));

  std::size_t lists = 0, records = 0, paged = 0;
  ForEachOperation([&](const std::string&, const std::string&, const bj::object& op) {
    for (const char* code : {"200", "201"}) {
      const bj::value* response = op.at("responses").as_object().if_contains(code);
      if (!response || !response->as_object().contains("schema")) continue;
      // An array schema has a "type" member, while a reference to one record consists of "$ref"
      // alone. That difference decides which counter goes up.
      ++(response->at("schema").as_object().contains("type") ? lists : records);
    }
    paged += QueryParams(op).contains("take");
  });
  // The totals change whenever a route gains or loses a success schema or paging. There are 32
  // paged operations against 29 list schemas, so at least three, /sessions among them, page
  // without naming a list.
  EXPECT_EQ(lists, 29u);
  EXPECT_EQ(records, 54u);
  EXPECT_EQ(paged, 32u);
}

TEST(Document, ListingsOfferNoSecretAsAFilter) {
  const bj::object& paths = Document().at("paths").as_object();
  // Each row pairs member names that must not be offered with one that must be.
  struct Case {
    std::string_view path;
    std::vector<std::string> secrets;
    std::string kept;  // a member of the same record that is a filter
  } cases[] = {
      {"/accounts", {"password", "salt"}, "email"},
      {"/idps", {"clientSecret"}, "clientId"},
      {"/privatetokens", {"token"}, "name"},
      {"/sharedtokens", {"token"}, "ownerOrgId"},
      {"/acme", {"eabKey", "eabHmac", "keyPair"}, "kid"},
      {"/gitrepos", {"authToken"}, "username"},
  };
  for (const auto& c : cases) {
    const std::set<std::string> names = QueryParams(paths.at(c.path).at("get").as_object());
    // Shows that the listing does take filters from this record; otherwise the absence of the
    // secret names would prove nothing.
    EXPECT_TRUE(names.contains(c.kept)) << c.path;
    for (const auto& s : c.secrets) EXPECT_FALSE(names.contains(s)) << c.path << " " << s;
  }
}

TEST(Document, SummariesAreTheRowsOwnAndDistinct) {
  // A row carries its summary; the document shows it as given and opens the
  // description with it. Two operations with one summary are a copied row.
  const bj::object& paths = Document().at("paths").as_object();
  // Collects the summaries already met, to find repeats across the whole table.
  std::set<std::string> seen;
  for (const api::Route& r : api::Routes()) {
    const std::string path = ExpectedPath(r);
    // The row's own flag must agree with the independent list of departures in ExpectedPath, for
    // left-out routes too, so this comes before the skip.
    EXPECT_EQ(r.doc.documented, !path.empty()) << api::ToString(r.method) << " " << r.path;
    if (path.empty()) continue;
    const std::string where = std::string(api::ToString(r.method)) + " " + path;
    const bj::object& op = paths.at(path).at(Lower(api::ToString(r.method))).as_object();
    const std::string summary(op.at("summary").as_string());
    EXPECT_EQ(summary, r.doc.summary) << where;
    // The full stop is part of the check: the summary has to be a complete first sentence of the
    // description.
    EXPECT_TRUE(op.at("description").as_string().starts_with(summary + ".")) << where;
    EXPECT_TRUE(seen.insert(summary).second) << "summary used twice: " << summary;
  }
  // One entry for each documented route when no summary repeats. With the 12 routes left out, the
  // table has 258 rows.
  EXPECT_EQ(seen.size(), 246u);
}

TEST(Document, OperationsThatDepartFromTheirGroup) {
  const bj::object& paths = Document().at("paths").as_object();
  // Ids and tags written out by hand, both for the exceptions and for the usual form.
  struct Case {
    std::string_view path, method, operationId, tag;
  } cases[] = {
      {"/auth/oauth/token/", "post", "auth-oauth2-token", "Auth"},
      {"/debug", "get", "debug-system", "Debug"},
      {"/internal-metrics", "get", "metric-internal", "metric"},
      // The usual form, beside them: group prefix and hyphenated function.
      {"/auth/login", "post", "auth-login", "Auth"},
      {"/agents/{id}/stats/cpu", "get", "agents-agent-cpu-stats", "Agents"},
      {"/qrlgroups/{id}/deploy", "put", "qrlgroup-deploy", "QRLGroups"},
  };
  for (const auto& c : cases) {
    const bj::object& op = paths.at(c.path).at(c.method).as_object();
    EXPECT_EQ(op.at("operationId").as_string(), c.operationId) << c.path;
    // Comparing the serialized array also proves that the tag stands alone.
    EXPECT_EQ(bj::serialize(op.at("tags")), "[\"" + std::string(c.tag) + "\"]") << c.path;
  }

  // Path parameters with a text of their own; the rest are "id of the <noun>".
  auto param = [&](std::string_view path, std::string_view method, std::string_view name) {
    // Joins type and description so that one comparison covers both. A parameter that is missing,
    // optional or not in the path yields the fallback text, which equals none of the expected
    // strings.
    for (const auto& p : paths.at(path).at(method).at("parameters").as_array())
      if (p.at("name").as_string() == name && p.at("in").as_string() == "path" && p.at("required").as_bool())
        return std::string(p.at("type").as_string()) + " " + std::string(p.at("description").as_string());
    return std::string("(no required path parameter)");
  };
  EXPECT_EQ(param("/sessions/{id}", "post", "id"), "string \"state\": asks the core for a session state");
  EXPECT_EQ(param("/auth/impersonate/org/{id}", "post", "id"),
            "integer id of the organisation to act for (digits only)");
  // Reading and deleting a version take the same parameters and must describe them alike.
  for (std::string_view method : {"get", "delete"}) {
    EXPECT_EQ(param("/files/{id}/versions/{version}", method, "version"), "integer the file version; -1 is the latest");
    EXPECT_EQ(param("/files/{id}/versions/{version}", method, "id"), "integer id of the QRL file");
    EXPECT_EQ(param("/qrlgroups/{id}/deploylogs/{deployLogID}", method, "deployLogID"),
              "integer id of the deploy log entry");
  }

  // Statistics reads name no media type to send; only the Auth operations list 401 and 403.
  std::size_t statsReads = 0;
  ForEachOperation([&](const std::string& path, const std::string& method, const bj::object& op) {
    // The slash added at the end lets a path that stops at "/stats" match as well as one like
    // "/agents/{id}/stats/cpu", while a longer word beginning with "stats" does not.
    const bool stats = method == "get" && (path + "/").find("/stats/") != std::string::npos;
    statsReads += stats;
    // Holds both ways: a statistics read must lack "consumes", and every other operation, other
    // reads included, must have it.
    EXPECT_EQ(op.contains("consumes"), !stats) << method << " " << path;
    const bool auth = op.at("tags").as_array()[0].as_string() == "Auth";
    // Also an equivalence, so an Auth operation without 401 fails just as another operation with
    // it does.
    EXPECT_EQ(op.at("responses").as_object().contains("401"), auth) << method << " " << path;
    EXPECT_EQ(op.at("responses").as_object().contains("403"), auth) << method << " " << path;
  });
  // Guards the path test above: were it to match nothing, the count would be zero.
  EXPECT_EQ(statsReads, 21u);
}

// Visits every operation, so a requirement added to any other one is noticed.
TEST(Document, OnlyTheAccountListingCarriesASecurityRequirement) {
  ForEachOperation([&](const std::string& path, const std::string& method, const bj::object& op) {
    if (path == "/accounts" && method == "get") {
      // The empty array means the scheme is required without scopes. The name has to match an
      // entry in securityDefinitions, checked below.
      EXPECT_EQ(bj::serialize(op.at("security")), R"([{"ApiKeyAuth":[]}])");
    } else {
      EXPECT_FALSE(op.contains("security")) << method << " " << path;
    }
  });
  EXPECT_EQ(bj::serialize(Document().at("securityDefinitions")),
            R"({"ApiKeyAuth":{"type":"apiKey","name":"Authorization","in":"header"},"BasicAuth":{"type":"basic"}})");
}

// Every "$ref" anywhere in the document names a definition that exists.
void CheckRefs(const bj::value& v, const bj::object& definitions, std::size_t& refs) {
  // Walks the tree depth first and counts references in refs, which the caller must set to zero.
  // Strings, numbers and nulls end the descent.
  if (v.is_object()) {
    for (const auto& kv : v.as_object()) {
      if (kv.key() == "$ref") {
        ++refs;
        const std::string_view ref = kv.value().as_string();
        // Has to come before the cut: the prefix is 14 characters long, so "#/definitions/ds.Role"
        // leaves "ds.Role", the key to look up.
        ASSERT_TRUE(ref.starts_with("#/definitions/")) << ref;
        EXPECT_TRUE(definitions.contains(ref.substr(14))) << ref;
      } else {
        CheckRefs(kv.value(), definitions, refs);
      }
    }
  } else if (v.is_array()) {
    for (const auto& e : v.as_array()) CheckRefs(e, definitions, refs);
  }
}

TEST(Document, DefinitionsDescribeTheRecords) {
  const bj::object& defs = Document().at("definitions").as_object();
  std::size_t refs = 0;
  CheckRefs(Document(), defs, refs);
  // Shows that the walk really reached the references. The 400 and 500 responses of the 246
  // operations alone bring 492.
  EXPECT_GT(refs, 200u);
  const bj::object& err = defs.at("ds.ErrorMsg").at("properties").as_object();
  for (const char* m : {"traceId", "oAuthErrorKey", "errorMsg", "errorCode", "details"})
    EXPECT_TRUE(err.contains(m)) << m;
  EXPECT_EQ(err.at("errorCode").at("type").as_string(), "integer");

  // Each record's members, with the members of an embedded record in place.
  for (const ds::RecordSchema* r : ds::AllRecords()) {
    const bj::value* def = defs.if_contains("ds." + std::string(r->name));
    // Stops before the null pointer would be used for the properties.
    ASSERT_NE(def, nullptr) << r->name;
    const bj::object& props = def->at("properties").as_object();
    for (const ds::Field& f : r->fields) {
      if (f.Is(ds::kEmbedded)) {
        // The embedded record's own name is not looked for; its members must appear directly among
        // the outer properties. This goes one level down.
        for (const ds::Field& inner : f.type->record->fields) EXPECT_TRUE(props.contains(inner.name)) << inner.name;
      } else {
        EXPECT_TRUE(props.contains(f.name)) << r->name << "." << f.name;
      }
    }
  }
  const bj::object& account = defs.at("ds.Account").at("properties").as_object();
  // Exact text for typical members: a read-only 64-bit id, and a nested record given as a bare
  // reference.
  EXPECT_EQ(bj::serialize(account.at("id")), R"({"type":"integer","format":"int64","readOnly":true})");
  EXPECT_EQ(bj::serialize(account.at("role")), R"({"$ref":"#/definitions/ds.Role"})");
  EXPECT_EQ(account.at("createdAt").at("format").as_string(), "date-time");
  const bj::object& routing = defs.at("ds.RoutingRules").at("properties").as_object();
  // The flattening seen on a real record: the inner member is present and the name of the
  // embedding field is not.
  EXPECT_TRUE(routing.contains("healthCheckPath"));
  EXPECT_FALSE(routing.contains("HealthCheck"));
  // The largest value of an unsigned 8-bit integer.
  EXPECT_EQ(defs.at("ds.Agent").at("properties").at("accessLevel").at("maximum").as_int64(), 255);
  EXPECT_EQ(bj::serialize(defs.at("ds.BasicInvalidationRequest").at("required")), R"(["domain","method","path"])");
}

}  // namespace
}  // namespace apigw::docs
