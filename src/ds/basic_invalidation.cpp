#include "ds/basic_invalidation.hpp"

#include <cmath>

#include "ds/body_decode.hpp"
#include "ds/record_schema.hpp"
#include "ds/rule_check.hpp"
#include "helpers/format.hpp"
#include "json/parse.hpp"

namespace apigw::ds {
namespace {

const RecordSchema& RequestRecord() {
  static const RecordSchema* r = FindRecord("BasicInvalidationRequest");
  return *r;
}

// A value the decoder has accepted as a duration.
Duration DurationOf(const boost::json::value& v) {
  if (v.is_int64()) return Duration(v.get_int64());
  if (v.is_double()) return Duration(static_cast<std::int64_t>(std::trunc(v.get_double())));
  if (v.is_string()) {
    const auto& s = v.get_string();
    if (auto d = ParseDuration(std::string_view(s.data(), s.size()))) return *d;
  }
  return Duration(0);
}

// A record's zero value as the record table describes it: members left out
// when empty are left out, lists and maps are null.
void WriteZero(json::Writer& w, const RecordSchema& record, bool open = true) {
  if (open) w.BeginObject();
  for (const Field& f : record.fields) {
    if (f.Is(kEmbedded)) {
      WriteZero(w, *f.type->record, false);
      continue;
    }
    if (f.Is(kOmitEmpty)) continue;
    w.Key(f.name);
    switch (f.type->kind) {
      case Kind::Integer:
      case Kind::Byte:
      case Kind::Number:
      case Kind::Nanoseconds: w.Int(0); break;
      case Kind::Text: w.String(""); break;
      case Kind::Boolean: w.Bool(false); break;
      case Kind::DateTime: w.String("0001-01-01T00:00:00Z"); break;
      case Kind::Duration: w.String("0s"); break;
      case Kind::Record: WriteZero(w, *f.type->record); break;
      case Kind::Any:
      case Kind::List:
      case Kind::Object: w.Null(); break;
    }
  }
  if (open) w.EndObject();
}

}  // namespace

Result<BasicInvalidationRequest> ParseBasicInvalidationRequest(std::string_view body) {
  auto v = json::Parse(body);
  if (!v) return Fail(std::move(v.error()));
  if (auto r = DecodeRecord(*v, RequestRecord()); !r) return Fail(std::move(r.error()));
  BasicInvalidationRequest out;
  if (v->is_null()) return out;
  const boost::json::object& obj = v->get_object();
  // The decoder has checked every member's type already.
  (void)json::ReadMember(obj, "domain", out.Domain);
  (void)json::ReadMember(obj, "retries", out.Retries);
  if (const boost::json::value* ttl = json::FindMember(obj, "attemptTTL")) out.AttemptTTL = DurationOf(*ttl);
  (void)json::ReadMember(obj, "headers", out.Headers);
  (void)json::ReadMember(obj, "method", out.Method);
  (void)json::ReadMember(obj, "path", out.Path);
  (void)json::ReadMember(obj, "broadcast", out.Broadcast);
  return out;
}

std::optional<std::string> CheckBasicInvalidationRequest(const BasicInvalidationRequest& r) {
  boost::json::object obj;
  obj["domain"] = r.Domain;
  obj["retries"] = r.Retries;
  obj["method"] = r.Method;
  obj["path"] = r.Path;
  obj["broadcast"] = r.Broadcast;
  RuleCheck check = CheckRecord(obj, RequestRecord());
  if (!check.ok()) return std::move(check.failures.front().message);
  // A request fans out to every agent of a domain: its cost stays bounded.
  if (r.Retries > kMaxRetries) return Sprintf("retries must not be more than %d", kMaxRetries);
  if (r.AttemptTTL < Duration(0) || r.AttemptTTL > kMaxAttemptTTL) {
    return Sprintf("attemptTTL must be between 0s and %v", FormatDuration(kMaxAttemptTTL));
  }
  return std::nullopt;
}

std::string AgentInvalidationJSON(Duration executeTTL, std::string_view method, std::string_view fqdn,
                                  std::string_view path, const TextMap& headers) {
  json::Writer w;
  w.BeginObject();
  w.Key("id"), w.Int(0);
  w.Key("executeTTL"), w.String(FormatDuration(executeTTL));
  w.Key("qrlGroupId"), w.Int(0);
  w.Key("method"), w.String(method);
  w.Key("domains"), w.BeginArray();
  w.BeginObject();
  w.Key("id"), w.Int(0);
  w.Key("fqdn"), w.String(fqdn);
  w.Key("certificate");
  static const std::string certificate = [] {
    json::Writer z;
    WriteZero(z, *FindRecord("CertificateTLS"));
    return std::move(z).Take();
  }();
  w.Raw(certificate);
  w.EndObject();
  w.EndArray();
  w.Key("paths"), w.BeginArray(), w.String(path), w.EndArray();
  json::Member(w, "headers", headers);
  w.Key("tags"), w.BeginArray(), w.EndArray();
  w.Key("monitorAgents"), w.Bool(false);
  w.Key("monitoringReasons"), w.BeginObject(), w.EndObject();
  w.Key("agentErrorsCount"), w.Int(0);
  w.Key("duration"), w.String("0s");
  w.Key("state"), w.Int(0);
  w.Key("kernosErrors"), w.Null();
  w.Key("keep"), w.Bool(false);
  w.Key("name"), w.String("");
  w.Key("createdAt"), w.Null();
  w.Key("updatedAt"), w.Null();
  w.Key("objectsInvalidated"), w.Null();
  w.Key("monitoredAgents"), w.Null();
  w.EndObject();
  return std::move(w).Take();
}

}  // namespace apigw::ds

namespace apigw::json {

void Codec<ds::BasicAgentResponse>::Write(Writer& w, const ds::BasicAgentResponse& r) {
  w.BeginObject();
  Member(w, "agentName", r.AgentName);
  Member(w, "agentID", r.AgentID);
  Member(w, "tolmereStatusCode", r.TolmereStatusCode);
  Member(w, "objectsInvalidated", r.ObjectsInvalidated);
  OptMember(w, "error", r.Error);
  Member(w, "retryAttempts", r.RetryAttempts);
  OptMember(w, "info", r.Info);
  w.EndObject();
}

void Codec<ds::BasicInvalidationResponse>::Write(Writer& w, const ds::BasicInvalidationResponse& r) {
  w.BeginObject();
  Member(w, "status", r.Status);
  Member(w, "agentResponses", r.Responses);
  Member(w, "agentDestinations", r.AgentDestinations);
  w.EndObject();
}

void Codec<ds::InvalidationError>::Write(Writer& w, const ds::InvalidationError& e) {
  w.BeginObject();
  Member(w, "statusCode", e.StatusCode);
  Member(w, "error", e.Error);
  Member(w, "objectsInvalidated", e.ObjectsInvalidated);
  w.EndObject();
}

Result<> Codec<ds::InvalidationError>::Read(const boost::json::value& v, ds::InvalidationError& e) {
  auto obj = ObjectOf(v, "ds.InvalidationError");
  if (!obj) return Fail(obj.error());
  if (*obj == nullptr) return {};
  if (auto r = ReadMember(**obj, "statusCode", e.StatusCode); !r) return r;
  if (auto r = ReadMember(**obj, "error", e.Error); !r) return r;
  return ReadMember(**obj, "objectsInvalidated", e.ObjectsInvalidated);
}

void Codec<ds::InvalidationResponse>::Write(Writer& w, const ds::InvalidationResponse& r) {
  w.BeginObject();
  Member(w, "agentName", r.AgentName);
  Member(w, "agentSubject", r.AgentSubject);
  Member(w, "domainFound", r.DomainFound);
  Member(w, "errors", r.Errors);
  w.EndObject();
}

Result<> Codec<ds::InvalidationResponse>::Read(const boost::json::value& v, ds::InvalidationResponse& r) {
  auto obj = ObjectOf(v, "ds.InvalidationResponse");
  if (!obj) return Fail(obj.error());
  if (*obj == nullptr) return {};
  if (auto e = ReadMember(**obj, "agentName", r.AgentName); !e) return e;
  if (auto e = ReadMember(**obj, "agentSubject", r.AgentSubject); !e) return e;
  if (auto e = ReadMember(**obj, "domainFound", r.DomainFound); !e) return e;
  return ReadMember(**obj, "errors", r.Errors);
}

}  // namespace apigw::json
