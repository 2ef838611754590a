/*
 * Writes the OpenAPI 2.0 template from the route table and the record list into a single JSON
 * writer. BuildTemplate groups the documented routes by path, has Operation write each method, and
 * then adds the definitions that the "$ref" entries point to. The helpers append at the writer's
 * current position, so the order of calls is the order in the document, and each Key must be
 * followed by one value. A bad route stops the build at once, while the writer's own failure is
 * asked for at the end.
 */
#include "docs/gen/openapi.hpp"

#include <map>
#include <set>
#include <type_traits>
#include <vector>

#include "api/route.hpp"
#include "docs/gen/operations.hpp"
#include "ds/error_msg.hpp"
#include "ds/record_schema.hpp"
#include "helpers/format.hpp"
#include "json/writer.hpp"

namespace apigw::docs {
namespace {

constexpr std::string_view kDefinitions = "#/definitions/";

// The "ds." prefix has to match the key that RecordDefinition writes, or the reference points
// nowhere: a record named Sample gives "#/definitions/ds.Sample".
std::string Ref(std::string_view record) { return Sprintf("%sds.%s", kDefinitions, record); }

void RefSchema(json::Writer& w, std::string_view record) {
  w.BeginObject();
  w.Key("$ref");
  w.String(Ref(record));
  w.EndObject();
}

void ErrorResponse(json::Writer& w, std::string_view code, std::string_view description) {
  w.Key(code);
  w.BeginObject();
  w.Key("description");
  w.String(description);
  w.Key("schema");
  w.BeginObject();
  w.Key("$ref");
  // The error record's type name is used as it stands, without adding "ds.", because
  // ErrorMsgDefinition uses the same constant as its key.
  w.String(std::string(kDefinitions) + std::string(json::Record<ds::ErrorMsg>::kTypeName));
  w.EndObject();
  w.EndObject();
}

// The schema of one field type. Read-only scalars say so; a reference stands
// alone, since OpenAPI 2.0 ignores whatever sits beside a "$ref".
void TypeSchema(json::Writer& w, const ds::Type& t, bool readOnly) {
  // Returning here also drops `readOnly`, so a read-only field that holds a record is not marked
  // as such.
  if (t.kind == ds::Kind::record) {
    RefSchema(w, t.record->name);
    return;
  }
  w.BeginObject();
  switch (t.kind) {
    case ds::Kind::integer:
      w.Key("type"), w.String("integer");
      w.Key("format"), w.String("int64");
      break;
    case ds::Kind::byte:
      w.Key("type"), w.String("integer");
      w.Key("minimum"), w.Int(0);
      w.Key("maximum"), w.Int(255);
      break;
    case ds::Kind::number: w.Key("type"), w.String("number"); break;
    case ds::Kind::text: w.Key("type"), w.String("string"); break;
    case ds::Kind::boolean: w.Key("type"), w.String("boolean"); break;
    case ds::Kind::dateTime:
      w.Key("type"), w.String("string");
      w.Key("format"), w.String("date-time");
      break;
    case ds::Kind::duration:
      // Either JSON type is accepted, so no "type" is given.
      w.Key("description");
      w.String("a duration: nanoseconds as a number, or a text such as \"1m30s\" (units ns, us, ms, s, m, h)");
      w.Key("example"), w.String("30s");
      break;
    case ds::Kind::nanoseconds:
      w.Key("type"), w.String("integer");
      w.Key("format"), w.String("int64");
      w.Key("description"), w.String("nanoseconds");
      break;
    case ds::Kind::any: w.Key("description"), w.String("any JSON value"); break;
    case ds::Kind::list:
      w.Key("type"), w.String("array");
      w.Key("items");
      // The flag belongs to the field as a whole: it is written once for the list below the
      // switch, and the elements do not repeat it.
      TypeSchema(w, *t.element, false);
      break;
    case ds::Kind::object:
      w.Key("type"), w.String("object");
      // The comma operator makes both calls one statement under the `if`; with a semicolon between
      // them the value would be written without its key. JSON keys are strings, so that they hold
      // integers can only be said in words.
      if (t.integerKeys) w.Key("description"), w.String("keyed by decimal integers");
      w.Key("additionalProperties");
      TypeSchema(w, *t.element, false);
      break;
    case ds::Kind::record: break;
  }
  if (readOnly) w.Key("readOnly"), w.Bool(true);
  w.EndObject();
}

// Tells whether a comma-separated rule list holds "required", ignoring what follows a '~' in each
// rule. For "range~1:9,required~missing" the first round cuts "range~1:9" down to "range" and
// drops ten characters; the second finds no comma, cuts "required~missing" to "required" and
// returns true. The whole name must match, so a longer word that merely starts with "required"
// does not count.
bool RuleRequired(std::string_view rules) {
  while (!rules.empty()) {
    const auto comma = rules.find(',');
    std::string_view rule = rules.substr(0, comma);
    rule = rule.substr(0, rule.find('~'));
    if (rule == "required") return true;
    if (comma == std::string_view::npos) break;
    rules.remove_prefix(comma + 1);
  }
  return false;
}

// Fields in declared order, those of an embedded record standing in its place.
void CollectFields(const ds::RecordSchema& r, std::vector<const ds::Field*>& out) {
  for (const ds::Field& f : r.fields) {
    // An embedded field that is not a record is kept as an ordinary field. The recursion ends only
    // if no record embeds itself, directly or through others. The pointers collected lead into the
    // schemas, which must therefore outlive `out`.
    if (f.Is(ds::kEmbedded) && f.type->kind == ds::Kind::record) {
      CollectFields(*f.type->record, out);
    } else {
      out.push_back(&f);
    }
  }
}

void RecordDefinition(json::Writer& w, const ds::RecordSchema& r) {
  std::vector<const ds::Field*> fields;
  CollectFields(r, fields);
  w.Key(Sprintf("ds.%s", r.name));
  w.BeginObject();
  w.Key("type"), w.String("object");
  // The names are gathered first because "required" is a list beside "properties", not a mark on
  // each property. It is left out when empty, since the schema rules of OpenAPI 2.0 demand at
  // least one entry.
  std::vector<std::string_view> required;
  for (const ds::Field* f : fields)
    if (RuleRequired(f->rules)) required.push_back(f->name);
  if (!required.empty()) {
    w.Key("required");
    w.BeginArray();
    for (auto n : required) w.String(n);
    w.EndArray();
  }
  w.Key("properties");
  w.BeginObject();
  for (const ds::Field* f : fields) {
    w.Key(f->name);
    TypeSchema(w, *f->type, f->Is(ds::kReadOnly));
  }
  w.EndObject();
  w.EndObject();
}

// The JSON schema type of an error record member.
template <class M>
constexpr std::string_view SchemaType() {
  if constexpr (std::is_same_v<M, std::string>) {
    return "string";
  } else if constexpr (std::is_integral_v<M>) {
    return "integer";
  } else {
    return "object";
  }
}

void ErrorMsgDefinition(json::Writer& w) {
  w.Key(json::Record<ds::ErrorMsg>::kTypeName);
  w.BeginObject();
  w.Key("type"), w.String("object");
  w.Key("properties");
  w.BeginObject();
  json::ForEachMember<ds::ErrorMsg>([&](const auto& m) {
    // This leaves the lambda for one member only; the walk goes on with the next.
    if (m.Is(json::kUndocumented)) return;
    w.Key(m.name);
    w.BeginObject();
    // `m` is a const reference, so the reference and const are stripped before its nested Type can
    // be named.
    w.Key("type"), w.String(SchemaType<typename std::remove_cvref_t<decltype(m)>::Type>());
    w.Key("description"), w.String(m.doc);
    w.EndObject();
  });
  w.EndObject();
  w.EndObject();
}

// Decides which fields ListingParams offers as filters. The default branch counts times and
// durations as scalars, and a kind added later would count as one too unless it is listed here.
bool IsScalar(ds::Kind k) {
  switch (k) {
    case ds::Kind::list:
    case ds::Kind::object:
    case ds::Kind::record:
    case ds::Kind::any: return false;
    default: return true;
  }
}

void Param(json::Writer& w, std::string_view in, std::string_view name, std::string_view type, bool required,
           std::string_view description) {
  w.BeginObject();
  w.Key("type"), w.String(type);
  w.Key("description"), w.String(description);
  w.Key("name"), w.String(name);
  w.Key("in"), w.String(in);
  // An absent "required" means false in OpenAPI 2.0, so optional parameters leave it out.
  if (required) w.Key("required"), w.Bool(true);
  w.EndObject();
}

// `schema` runs straight after its key and must write exactly one JSON value, or the object around
// it is broken.
void BodyParam(json::Writer& w, bool required, std::string_view description, auto&& schema) {
  w.BeginObject();
  w.Key("description"), w.String(description);
  w.Key("name"), w.String("body");
  w.Key("in"), w.String("body");
  w.Key("required"), w.Bool(required);
  w.Key("schema");
  schema();
  w.EndObject();
}

// Writes one parameter for each braced name in the path. In "/items/{id}/x" the brace opens at 7
// and closes at 10, so the name is the 10 - 7 - 1 = 2 characters from 8, "id". Each '{' needs its
// '}', and the name must be bare, because anything else between the braces would become part of
// it.
void PathParams(json::Writer& w, const api::Route& route, std::string_view path) {
  const api::PathParamDoc& own = route.doc.param;
  for (auto open = path.find('{'); open != std::string_view::npos; open = path.find('{', open + 1)) {
    const std::string_view name = path.substr(open + 1, path.find('}', open) - open - 1);
    // One name per route can have its own type and text; the other names in the path are described
    // as integer ids of the group's noun.
    if (!own.name.empty() && name == own.name) {
      Param(w, "path", name, own.type, true, own.description);
    } else {
      Param(w, "path", name, "integer", true, Sprintf("id of the %s", route.group.noun.View()));
    }
  }
}

void ListingParams(json::Writer& w, const api::ResourceGroup& g) {
  Param(w, "query", "take", "string", false,
        "pagination: \"<limit>\" or \"<limit>,<offset>\"; the total count comes back in the X-Query-Count header");
  // Paging works without a record, but the filters are derived from its fields, so a group without
  // one offers "take" alone.
  if (!g.record) return;
  std::vector<const ds::Field*> fields;
  CollectFields(*g.record, fields);
  for (const ds::Field* f : fields) {
    // Secret fields are not offered as filters, and lists, objects, records and free JSON values
    // have no single value to compare.
    if (!IsScalar(f->type->kind) || f->Is(ds::kSecret)) continue;
    Param(w, "query", f->name, "string", false,
          Sprintf("filter on %s: %s=<value> keeps equal values; the key suffixes [gte], [lte], [gt], [lt], [neq] "
                  "compare instead, [all] lifts the filter (see Filtering listings)",
                  f->name, f->name));
  }
}

Result<> Operation(json::Writer& w, const api::Route& route, std::string_view path, std::set<std::string>& ids) {
  const api::ResourceGroup& g = route.group;
  const bool oauth = route.endpoint == api::EndpointKind::loginOAuth;
  const bool listing = route.doc.returns == api::ReturnShape::list;
  const ds::RecordSchema* body = route.record;
  // PathParams looks only at names that occur in the path, so a documented parameter with a
  // misspelt name would vanish silently without this check.
  if (const auto& own = route.doc.param; !own.name.empty() && path.find(Sprintf("{%s}", own.name)) == std::string::npos)
    return Fail(Errorf("route %s %s documents a parameter %s that %s does not have", api::ToString(route.method),
                       route.path, own.name, path));
  std::string id = OperationId(route);
  // `ids` is shared by the whole document because OpenAPI wants operation ids unique across paths;
  // insert reports false for one already taken.
  if (!ids.insert(id).second)
    return Fail(Errorf("operation id %s used twice (%s %s)", id, api::ToString(route.method), route.path));

  w.BeginObject();
  if (route.doc.apiKeyAuth) {
    w.Key("security");
    w.BeginArray();
    w.BeginObject();
    w.Key("ApiKeyAuth");
    // The list of scopes stays empty: OpenAPI 2.0 uses scopes for OAuth2 schemes only.
    w.BeginArray();
    w.EndArray();
    w.EndObject();
    w.EndArray();
  }
  w.Key("description"), w.String(Description(route));
  if (!route.doc.consumesNothing) {
    w.Key("consumes");
    w.BeginArray();
    // Form fields, which the OAuth login takes below, are valid in OpenAPI 2.0 only with a form
    // media type.
    w.String(oauth ? "application/x-www-form-urlencoded" : "application/json");
    w.EndArray();
  }
  w.Key("produces");
  w.BeginArray();
  w.String("application/json");
  w.EndArray();
  w.Key("tags");
  w.BeginArray();
  w.String(Tag(route));
  w.EndArray();
  w.Key("summary"), w.String(route.doc.summary);
  w.Key("operationId"), w.String(id);

  w.Key("parameters");
  w.BeginArray();
  PathParams(w, route, path);
  if (listing) ListingParams(w, g);
  if (route.endpoint == api::EndpointKind::login || route.endpoint == api::EndpointKind::loginOAuth ||
      route.endpoint == api::EndpointKind::callback) {
    Param(w, "query", "callback", "string", false,
          "where the identity provider sends the user back; \"_ID_\" stands for the organisation id");
  }
  // One branch at most is taken, which keeps form fields and a body parameter apart, as OpenAPI
  // 2.0 forbids both in one operation. The list case must come before the plain `body` case, since
  // `body` is set in both.
  if (oauth) {
    Param(w, "formData", "grant_type", "string", true, "\"password\"");
    Param(w, "formData", "username", "string", true, "the account's name or e-mail address");
    Param(w, "formData", "password", "string", true, "the account's password");
  } else if (route.endpoint == api::EndpointKind::login) {
    BodyParam(w, false, "the organisation to log in to; left out for the system administrator", [&] {
      w.BeginObject();
      w.Key("type"), w.String("object");
      w.Key("properties");
      w.BeginObject();
      w.Key("org");
      w.BeginObject();
      w.Key("type"), w.String("string");
      w.EndObject();
      w.EndObject();
      w.EndObject();
    });
  } else if (body && route.body == api::BodyKind::listOf) {
    BodyParam(w, true, Sprintf("a list of %s records", body->name), [&] {
      w.BeginObject();
      w.Key("type"), w.String("array");
      w.Key("items");
      RefSchema(w, body->name);
      w.EndObject();
    });
  } else if (body) {
    BodyParam(w, true, Sprintf("a %s record", body->name), [&] { RefSchema(w, body->name); });
  } else if (route.body == api::BodyKind::deploy) {
    // A deploy route reaches this branch only when its row names no record; the schema then comes
    // from the fixed deploy record.
    BodyParam(w, false, "the git ref to use; optional", [&] { RefSchema(w, ds::kDeployBody.name); });
  }
  w.EndArray();

  w.Key("responses");
  w.BeginObject();
  if (route.success == api::SuccessShape::multiStatus) {
    // Neither code names a schema here, and the case in which every agent fails is covered by the
    // general 500 response below.
    for (auto [code, what] : {std::pair{"200", "every agent invalidated"}, {"207", "some agents failed"}}) {
      w.Key(code);
      w.BeginObject();
      w.Key("description"), w.String(what);
      w.EndObject();
    }
  } else {
    w.Key(route.success == api::SuccessShape::body201 ? "201" : "200");
    w.BeginObject();
    w.Key("description"), w.String(route.success == api::SuccessShape::empty200 ? "OK, empty body" : "OK");
    // A listing of a group without a record names no schema; CheckRoutes refuses a record row there.
    if (g.record && route.doc.returns != api::ReturnShape::unnamed) {
      w.Key("schema");
      if (listing) {
        w.BeginObject();
        w.Key("type"), w.String("array");
        w.Key("items");
        RefSchema(w, g.record->name);
        w.EndObject();
      } else {
        RefSchema(w, g.record->name);
      }
    }
    w.EndObject();
  }
  ErrorResponse(w, "400", "Bad Request");
  if (g.listsAuthErrors) {
    ErrorResponse(w, "401", "Unauthorized");
    ErrorResponse(w, "403", "Forbidden");
  }
  // A 404 is listed only where the path has a parameter, that is, where a request can name
  // something that does not exist.
  if (path.find('{') != std::string_view::npos) ErrorResponse(w, "404", "Not Found");
  ErrorResponse(w, "500", "Internal Server Error");
  w.EndObject();
  w.EndObject();
  return {};
}

// Holds three of the six placeholders. The writer supplies the quotes around them, and Fill
// escapes only the description, so the title and version must need no JSON escaping.
void Info(json::Writer& w) {
  w.Key("info");
  w.BeginObject();
  w.Key("description"), w.String("{{escape .Description}}");
  w.Key("title"), w.String("{{.Title}}");
  w.Key("termsOfService"), w.String("https://tolmere.example/terms");
  w.Key("contact");
  w.BeginObject();
  w.Key("name"), w.String("Tolmere Controller support");
  w.Key("url"), w.String("https://tolmere.example/support");
  w.Key("email"), w.String("support@tolmere.example");
  w.EndObject();
  w.Key("license");
  w.BeginObject();
  w.Key("name"), w.String("Tolmere Controller terms of use");
  w.Key("url"), w.String("https://tolmere.example/terms-of-use");
  w.EndObject();
  w.Key("version"), w.String("{{.Version}}");
  w.EndObject();
}

void SecurityDefinitions(json::Writer& w) {
  w.Key("securityDefinitions");
  w.BeginObject();
  w.Key("ApiKeyAuth");
  w.BeginObject();
  w.Key("type"), w.String("apiKey");
  w.Key("name"), w.String("Authorization");
  w.Key("in"), w.String("header");
  w.EndObject();
  w.Key("BasicAuth");
  w.BeginObject();
  w.Key("type"), w.String("basic");
  w.EndObject();
  w.EndObject();
}

}  // namespace

Result<std::string> BuildTemplate() {
  // Documented paths in table order; the methods of one path are grouped under it.
  std::vector<std::string> order;
  std::map<std::string, std::vector<const api::Route*>> byPath;
  for (const api::Route& route : api::Routes()) {
    auto path = DocumentedPath(route);
    if (!path) {
      // An empty path has two causes: the row is undocumented and is skipped, or it is documented
      // but lies outside the prefix, which is an error.
      if (route.doc.documented)
        return Fail(
            Errorf("route %s %s is documented but not under the base path", api::ToString(route.method), route.path));
      continue;
    }
    auto [it, fresh] = byPath.try_emplace(*path);
    if (fresh) order.push_back(*path);
    it->second.push_back(&route);
  }

  json::Writer w;
  w.BeginObject();
  w.Key("schemes");
  // Raw, because a quoted placeholder would turn the list into a string. Until it is filled, the
  // template is therefore not valid JSON.
  w.Raw("{{ marshal .Schemes }}");
  w.Key("swagger"), w.String("2.0");
  Info(w);
  w.Key("host"), w.String("{{.Host}}");
  w.Key("basePath"), w.String("{{.BasePath}}");
  w.Key("paths");
  w.BeginObject();
  std::set<std::string> ids;
  for (const std::string& path : order) {
    w.Key(path);
    w.BeginObject();
    std::set<std::string> methods;
    for (const api::Route* route : byPath[path]) {
      std::string method(api::ToString(route->method));
      // Works for capital letters only, which the method names must consist of: 'G' - 'A' + 'a' is
      // 'g', so GET becomes "get", the lower-case key OpenAPI uses.
      for (char& c : method) c = static_cast<char>(c - 'A' + 'a');
      // The set is new for each path, so the same method may appear under other paths; twice under
      // one path would give the object a duplicate key.
      if (!methods.insert(method).second) return Fail(Errorf("%s %s is documented twice", method, path));
      w.Key(method);
      if (auto ok = Operation(w, *route, path, ids); !ok) return Fail(ok.error());
    }
    w.EndObject();
  }
  w.EndObject();
  w.Key("definitions");
  w.BeginObject();
  ErrorMsgDefinition(w);
  // A reference written by Operation or by another record resolves only if the record it names is
  // in this list.
  for (const ds::RecordSchema* r : ds::AllRecords()) RecordDefinition(w, *r);
  w.EndObject();
  SecurityDefinitions(w);
  w.EndObject();
  // This must come before Take, which moves the text out of the writer.
  if (!w.Ok()) return Fail(w.Failure());
  std::string doc = std::move(w).Take();

  // Only the six placeholders may open a template action.
  std::size_t actions = 0;
  // The search resumes behind both braces, so "{{{{" counts as two. A "{{" in a summary or field
  // description would look like an action to Fill; it raises the count and stops the build
  // instead.
  for (auto at = doc.find("{{"); at != std::string::npos; at = doc.find("{{", at + 2)) ++actions;
  if (actions != 6) return Fail(Errorf("the document holds %d template actions instead of 6", actions));
  return doc;
}

}  // namespace apigw::docs
