// The snapshot digest: SHA-256 over the compact JSON of a canonical record in
// which every map is a list sorted by its key, so that member order on the
// wire does not matter.
#include <algorithm>
#include <vector>

#include "auth/base64.hpp"
#include "auth/digest.hpp"
#include "auth/snapshot.hpp"
#include "helpers/format.hpp"

namespace apigw::auth {

// Any change here to a name, the order of members or the form of a value changes the digest of
// every snapshot, since HashCode hashes exactly this text.
Result<std::string> Auth::CanonicalJSON() const {
  json::Writer w;
  w.BeginObject();

  w.Key("PubKeys");
  w.BeginArray();
  for (const auto& [id, key] : pubKeys) {  // ascending ids
    std::string der_text;
    // A null key is still listed, with an empty "Key" text, so the digest shows that the member
    // was there. A key that cannot be marshalled fails the whole record instead.
    if (key) {
      auto der = key->MarshalPKIX();
      if (!der) return Fail(Errorf("failed to marshal pubkey %d: %w", id, der.error()));
      der_text = EncodeStdBase64(*der);
    }
    w.BeginObject();
    w.Key("ID");
    w.Int(id);
    w.Key("Key");
    w.String(der_text);
    w.EndObject();
  }
  w.EndArray();

  w.Key("Sessions");
  w.BeginArray();
  // The session map is unordered, so its iteration order must not reach the digest. Pointers are
  // sorted rather than the entries, which saves copying the permissions.
  std::vector<const SessionMap::value_type*> sorted;
  sorted.reserve(sessions.size());
  for (const auto& s : sessions) sorted.push_back(&s);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  for (const auto* s : sorted) {
    w.BeginObject();
    w.Key("ID");
    w.String(s->first);
    w.Key("Config");
    w.BeginObject();
    w.Key("OrgID");
    w.Int(s->second.orgId);
    w.Key("Perms");
    w.BeginArray();
    for (const auto& [name, allow] : s->second.gatewayEnforcedPerms) {  // ascending names
      w.BeginObject();
      w.Key("Name");
      w.String(name);
      w.Key("Allow");
      w.Bool(allow);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    w.EndObject();
  }
  w.EndArray();

  w.Key("OrgDomainsQG");
  w.BeginArray();
  for (const auto& [org, domains] : orgDomainsQg) {  // ascending ids
    // Each domain becomes one text with the group appended: "example.org" in group 3 gives
    // "example.org3". The sort compares these joined texts.
    std::vector<std::string> texts;
    texts.reserve(domains.size());
    for (const auto& [name, group] : domains) texts.push_back(name + std::to_string(group));
    std::sort(texts.begin(), texts.end());
    w.BeginObject();
    w.Key("ID");
    w.Int(org);
    w.Key("DomainsQG");
    w.BeginArray();
    for (const auto& t : texts) w.String(t);
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();

  w.Key("Version");
  w.String(version);
  w.Key("Quit");
  w.Bool(quit);
  w.EndObject();
  // The writer calls above are not checked one by one; a failure among them is picked up here,
  // before the text is taken.
  if (!w.Ok()) return Fail(w.Failure());
  return std::move(w).Take();
}

Result<std::string> Auth::HashCode() const {
  auto text = CanonicalJSON();
  if (!text) return Fail(std::move(text.error()));
  return Hex(Sha256(*text));
}

}  // namespace apigw::auth
