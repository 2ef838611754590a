// The request parameter map: everything the pipeline collected about one
// request. Endpoint functions, validation, dispatch and basic invalidation
// read it; it is forwarded to the core as one JSON object.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ds/basic_invalidation.hpp"

namespace apigw::json {
class Writer;
}

namespace apigw::ds {

// Header fields as received, without Host, names in canonical form
// ("X-Forwarded-For"), by name in byte order, each name's values in the
// order received. An emptied name (Authorization on authenticated routes)
// serialises as null. The values are views of the request's own header,
// which outlives the parameter map; the names live here. Built with Add,
// then Seal, and read only after that.
class HeaderList {
 public:
  struct Entry {
    std::string_view name;
    std::span<const std::string_view> values;
  };

  HeaderList() = default;
  // A copy's entries are its own.
  HeaderList(const HeaderList& o);
  HeaderList& operator=(const HeaderList& o);
  // A move takes the buffers the entries view (the names are never in the
  // string's own small buffer once a field is added: Add reserves).
  HeaderList(HeaderList&& o) noexcept = default;
  HeaderList& operator=(HeaderList&& o) noexcept = default;

  // The next field: its name is what was appended to NameBuffer() since
  // the previous Add.
  std::string& NameBuffer() { return names_; }
  void Add(std::string_view value);
  void Seal();
  // Leaves `name` without values (serialised as null).
  void Clear(std::string_view name);

  const Entry* Find(std::string_view name) const;
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  struct Field {
    std::uint32_t at, size;  // the canonical name in names_
    std::string_view value;
    bool cleared = false;
  };
  std::string_view NameOf(const Field& f) const { return std::string_view(names_).substr(f.at, f.size); }
  // The entries from the sorted fields.
  void Build();

  std::string names_;
  std::uint32_t named_ = 0;  // the end of the last field's name
  bool sealed_ = false;
  std::vector<Field> fields_;
  std::vector<std::string_view> values_;
  std::vector<Entry> entries_;
};
using QueryMap = std::map<std::string, std::string, std::less<>>;

struct RequestParams {
  std::optional<std::string> sessionId;                   // "sessionId"
  HeaderList headers;                                     // "headers"
  std::string clientIP;                                   // "clientIP"
  std::string body;                                       // "body", base64 in JSON
  std::vector<std::pair<std::string, std::string>> vars;  // path variables, lower-case names
  std::string apimethod;                                  // "apimethod"
  std::optional<std::string> traceId;                     // "traceId", from the trace-id step on
  std::optional<QueryMap> query;                          // "query", from the validation step on
  // "parsedBody": the basic invalidation route's body as the pipeline parsed
  // it, domain normalised; not part of the serialised map.
  std::optional<BasicInvalidationRequest> parsedBody;

  // A path variable by its lower-case name ("apiversion", "id", "id2", "aggr").
  const std::string* Var(std::string_view name) const {
    for (const auto& [k, v] : vars)
      if (k == name) return &v;
    return nullptr;
  }
};

// The serialised form: one member per present key, members sorted by name.
void WriteJSON(json::Writer& w, const RequestParams& p);
std::string ToJSON(const RequestParams& p);

}  // namespace apigw::ds
