/*
 * Looks a host up in one organisation's domains from the auth snapshot, by its normalised name
 * first and then by its wildcard key.
 */
#include "invalidation/qg_for_host.hpp"

#include "auth/domains.hpp"
#include "invalidation/routing.hpp"

namespace apigw::invalidation {

std::pair<std::int64_t, bool> qgIDForHost(const auth::Auth* a, std::int64_t orgID, std::string_view host) {
  if (a == nullptr) return {0, false};
  const std::string name = auth::normalizeFQDN(host);
  auto org = a->orgDomainsQg.find(orgID);
  if (org == a->orgDomainsQg.end()) return {0, false};
  if (auto it = org->second.find(name); it != org->second.end()) return {it->second, true};
  // Reached only when the exact name is absent, so an exact entry wins.
  if (auto wildcard = WildcardCandidateForFQDN(name)) {
    if (auto it = org->second.find(*wildcard); it != org->second.end()) return {it->second, true};
  }
  return {0, false};
}

}  // namespace apigw::invalidation
