/*
 * Renders a snapshot as one line of text for %v, with moduli in full.
 */
#include "auth/snapshot.hpp"

#include <algorithm>
#include <vector>

namespace apigw {

// {map[1:&{N E}] map[session:{OrgID map[perm:true]}] map[org:map[domain:group]] Version Quit}
void Formatter<auth::Auth>::Format(std::string& out, const auth::Auth& a) {
  out += "{map[";
  bool first = true;
  for (const auto& [id, key] : a.pubKeys) {
    if (!first) out += ' ';
    first = false;
    out += std::to_string(id);
    // A key without a modulus prints as ":&{<nil> 65537}", an entry without a key as ":<nil>".
    out +=
        key ? Sprintf(":&{%s %d}", key->N().empty() ? std::string_view("<nil>") : std::string_view(key->N()), key->E())
            : std::string(":<nil>");
  }
  out += "] map[";
  // Sorting pointers to the unordered sessions gives equal snapshots equal text without copying
  // the entries.
  std::vector<const auth::SessionMap::value_type*> sessions;
  for (const auto& s : a.sessions) sessions.push_back(&s);
  std::sort(sessions.begin(), sessions.end(), [](auto* x, auto* y) { return x->first < y->first; });
  first = true;
  for (const auto* s : sessions) {
    if (!first) out += ' ';
    first = false;
    AppendSprintf(out, "%s:{%d %v}", s->first, s->second.orgId, s->second.gatewayEnforcedPerms);
  }
  out += "] ";
  AppendSprintf(out, "%v %s %t}", a.orgDomainsQg, a.version, a.quit);
}

}  // namespace apigw
