/*
 * Normalises domain names and rebuilds each organisation's inner map under the new names, leaving
 * the outer map's entries in place while it walks them.
 */
#include "auth/domains.hpp"

#include "ini/unicode.hpp"

namespace apigw::auth {

std::string normalizeFQDN(std::string_view domain) {
  std::string out = ini::ToLower(ini::TrimSpace(domain));
  // Only one dot goes: "Example.COM.." becomes "example.com.".
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

void normalizeOrgDomainsQG(OrgDomainsQGMap& orgs) {
  for (auto& [org, domains] : orgs) {
    if (domains.empty()) continue;
    DomainsQG normalised;
    for (auto& [name, group] : domains) normalised.insert_or_assign(normalizeFQDN(name), group);
    domains = std::move(normalised);
  }
}

}  // namespace apigw::auth
