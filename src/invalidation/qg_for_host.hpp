// Whether an organisation owns a host, as the auth snapshot lists its
// domains: the pipeline's domain check before a basic invalidation.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "auth/snapshot.hpp"

namespace apigw::invalidation {

// The QRL group of the host (normalised here) in the organisation's domains,
// or of its wildcard candidate, and whether either key is present (its value
// does not matter). (0, false) without a snapshot or an entry for the
// organisation.
std::pair<std::int64_t, bool> qgIDForHost(const auth::Auth* a, std::int64_t orgID, std::string_view host);

}  // namespace apigw::invalidation
