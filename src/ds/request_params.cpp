/*
 * Groups a request's header fields by name and serialises the collected parameters as one JSON
 * object. Add records each field as an offset into a shared name buffer plus a view of its value;
 * Seal sorts the fields and has Build derive the entries that Find, iteration and the JSON writer
 * read. Those entries point into the list's own name and value storage, so a sealed copy rebuilds
 * them instead of copying them.
 */
#include "ds/request_params.hpp"

#include <algorithm>
#include <utility>

#include <boost/beast/core/detail/base64.hpp>

#include "json/writer.hpp"

namespace apigw::ds {
namespace {

void WriteBase64(json::Writer& w, std::string_view bytes) {
  namespace b64 = boost::beast::detail::base64;
  std::string text(b64::encoded_size(bytes.size()), '\0');
  text.resize(b64::encode(text.data(), bytes.data(), bytes.size()));
  w.String(text);
}

}  // namespace

void HeaderList::Add(std::string_view value) {
  if (fields_.empty()) {
    fields_.reserve(16);
    if (names_.capacity() < 256) names_.reserve(256);
  }
  // Appending "Accept" and calling Add, then "Cookie" and Add, records (0, 6) and (6, 6) and
  // leaves named_ at 12. Offsets stay valid when names_ reallocates, as views would not.
  const auto end = static_cast<std::uint32_t>(names_.size());
  fields_.push_back({named_, end - named_, value});
  named_ = end;
}

void HeaderList::Seal() {
  // Insertion sort: a dozen fields, no buffer to allocate, and stable, so a
  // name's values keep the order they came in.
  for (std::size_t i = 1; i < fields_.size(); ++i) {
    const Field f = fields_[i];
    std::size_t j = i;
    // The strict comparison stops at an equal name, which is what keeps the sort stable.
    for (; j > 0 && NameOf(f) < NameOf(fields_[j - 1]); --j) fields_[j] = fields_[j - 1];
    fields_[j] = f;
  }
  sealed_ = true;
  Build();
}

void HeaderList::Build() {
  values_.clear();
  values_.reserve(fields_.size());
  // values_ must be complete before any entry takes a span of it.
  for (const Field& f : fields_) {
    if (!f.cleared) values_.push_back(f.value);
  }
  entries_.clear();
  entries_.reserve(fields_.size());
  std::size_t at = 0;  // in values_
  for (std::size_t i = 0; i < fields_.size();) {
    std::size_t j = i, kept = 0;
    // With Accept: x, Accept: y and a cleared Cookie, values_ is {x, y}; Accept gets subspan(0, 2)
    // and Cookie subspan(2, 0), so a cleared name keeps its entry.
    for (; j < fields_.size() && NameOf(fields_[j]) == NameOf(fields_[i]); ++j) kept += fields_[j].cleared ? 0 : 1;
    entries_.push_back({NameOf(fields_[i]), std::span<const std::string_view>(values_).subspan(at, kept)});
    at += kept;
    i = j;
  }
}

void HeaderList::Clear(std::string_view name) {
  for (Field& f : fields_) {
    // The match is exact, including case. The flag lets a later Build omit the value, so clearing
    // before Seal works too.
    if (NameOf(f) == name) f.cleared = true;
  }
  // Its values stay where they are in values_, unseen; a copy leaves them out.
  for (Entry& e : entries_) {
    if (e.name == name) e.values = {};
  }
}

HeaderList::HeaderList(const HeaderList& o)
    : names_(o.names_), named_(o.named_), sealed_(o.sealed_), fields_(o.fields_) {
  if (sealed_) Build();
}

HeaderList& HeaderList::operator=(const HeaderList& o) {
  if (this != &o) {
    names_ = o.names_;
    named_ = o.named_;
    sealed_ = o.sealed_;
    fields_ = o.fields_;
    if (sealed_) Build();
  }
  return *this;
}

const HeaderList::Entry* HeaderList::Find(std::string_view name) const {
  // The binary search relies on the order Seal set up; before Seal there are no entries and the
  // result is null.
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                                   [](const Entry& e, std::string_view n) { return e.name < n; });
  return it != entries_.end() && it->name == name ? &*it : nullptr;
}

void WriteJSON(json::Writer& w, const RequestParams& p) {
  // Members in byte order of their names, path variables among them.
  std::vector<std::pair<std::string_view, int>> order;
  constexpr int kVar = 100;
  order.reserve(8 + p.vars.size());
  order.emplace_back("apimethod", 0);
  order.emplace_back("body", 1);
  order.emplace_back("clientIP", 2);
  order.emplace_back("headers", 3);
  if (p.query) order.emplace_back("query", 4);
  if (p.sessionId) order.emplace_back("sessionId", 5);
  if (p.traceId) order.emplace_back("traceId", 6);
  // Path variables are numbered from kVar, clear of the fixed cases: the second one gets 101, and
  // the default case subtracts kVar to reach vars[1].
  for (std::size_t i = 0; i < p.vars.size(); ++i) order.emplace_back(p.vars[i].first, kVar + static_cast<int>(i));
  // Pairs with equal names are ordered by number, fixed members first.
  std::sort(order.begin(), order.end());

  w.BeginObject();
  for (const auto& [key, what] : order) {
    w.Key(key);
    switch (what) {
      case 0: w.String(p.apimethod); break;
      case 1: WriteBase64(w, p.body); break;
      case 2: w.String(p.clientIP); break;
      case 3:
        w.BeginObject();
        for (const auto& [name, values] : p.headers) {
          w.Key(name);
          if (values.empty()) {
            w.Null();
            continue;
          }
          w.BeginArray();
          for (const std::string_view v : values) w.String(v);
          w.EndArray();
        }
        w.EndObject();
        break;
      case 4:
        w.BeginObject();
        for (const auto& [k, v] : *p.query) {
          w.Key(k);
          w.String(v);
        }
        w.EndObject();
        break;
      case 5: w.String(*p.sessionId); break;
      case 6: w.String(*p.traceId); break;
      default: w.String(p.vars[static_cast<std::size_t>(what - kVar)].second); break;
    }
  }
  w.EndObject();
}

std::string ToJSON(const RequestParams& p) {
  json::Writer w;
  WriteJSON(w, p);
  return std::move(w).Take();
}

}  // namespace apigw::ds
