// The basic invalidation route's own step of the pipeline: its body, the
// broadcast right, the gateway permission and the domain's owner.
#pragma once

#include "auth/context.hpp"
#include "ds/request_params.hpp"
#include "gateway/reply.hpp"

namespace apigw::gateway {

// Parses "body" once and, when the caller may send it, stores the record
// (domain normalised) under "parsedBody". A caller of no organisation may
// send anything; any other is refused 403 for a broadcast, a missing
// permission, then a domain its organisation does not have.
StepResult<> CheckPurge(const auth::AuthContextHolder& auth, ds::RequestParams& p);

}  // namespace apigw::gateway
