/*
 * Serialises the invalidation record for the agents and the empty certificate nested in its
 * domain. AgentInvalidationJSON fills a record and marshals it; on the way the marshaller reaches
 * the certificate's codec, whose text WriteZero derives from the record table.
 */
#include "invalidation/records.hpp"

#include "ds/record_schema.hpp"

namespace apigw::invalidation {
namespace {

// A record's zero value as the record table describes it: members left out
// when empty are left out, lists and maps are null.
void WriteZero(json::Writer& w, const ds::RecordSchema& record, bool open = true) {
  using ds::Kind;
  if (open) w.BeginObject();
  for (const ds::Field& f : record.fields) {
    if (f.Is(ds::kEmbedded)) {
      // An embedded record's members belong directly to the enclosing object, so the recursion
      // passes false and writes no braces of its own.
      WriteZero(w, *f.type->record, false);
      continue;
    }
    if (f.Is(ds::kOmitEmpty)) continue;
    w.Key(f.name);
    switch (f.type->kind) {
      case Kind::integer:
      case Kind::byte:
      case Kind::number:
      case Kind::nanoseconds: w.Int(0); break;
      case Kind::text: w.String(""); break;
      case Kind::boolean: w.Bool(false); break;
      case Kind::dateTime: w.String("0001-01-01T00:00:00Z"); break;
      case Kind::duration: w.String("0s"); break;
      case Kind::record: WriteZero(w, *f.type->record); break;
      case Kind::any:
      case Kind::list:
      case Kind::object: w.Null(); break;
    }
  }
  if (open) w.EndObject();
}

}  // namespace

std::string AgentInvalidationJSON(Duration executeTTL, std::string_view method, std::string_view fqdn,
                                  std::string_view path, const ds::TextMap& headers) {
  AgentInvalidation r;
  r.executeTtl = executeTTL;
  r.method = method;
  r.domains.push_back({.fqdn = std::string(fqdn)});
  r.paths.emplace_back(path);
  r.headers = headers;
  return json::Marshal(r);
}

}  // namespace apigw::invalidation

namespace apigw::json {

void Codec<invalidation::EmptyCertificate>::Write(Writer& w, const invalidation::EmptyCertificate&) {
  // Built on the first call; C++ makes this initialisation thread-safe, and later calls reuse the
  // finished text instead of walking the table again.
  static const std::string text = [] {
    Writer z;
    invalidation::WriteZero(z, ds::kCertificateTLS);
    return std::move(z).Take();
  }();
  w.Raw(text);
}

}  // namespace apigw::json
