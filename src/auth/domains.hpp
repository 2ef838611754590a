// Domain names as the gateway compares them: trimmed, lower-cased, without
// one trailing dot. The auth snapshot's organisation domains are stored in
// this form, and basic invalidation looks hosts up in it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace apigw::auth {

// Domain name -> QRL group id.
using DomainsQG = std::map<std::string, std::int64_t, std::less<>>;
// Organisation id -> its domains.
using OrgDomainsQGMap = std::map<std::int64_t, DomainsQG>;

// Unicode white space trimmed, Unicode simple lower-case mapping (invalid
// UTF-8 bytes become U+FFFD), then one trailing "." removed.
std::string normalizeFQDN(std::string_view domain);

// Replaces the domain keys of every organisation that has any by their
// normalised form; organisations are neither added nor removed. When two
// keys normalise alike, the one that sorted last before keeps its group.
void normalizeOrgDomainsQG(OrgDomainsQGMap& orgs);

}  // namespace apigw::auth
