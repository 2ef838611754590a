// Basic invalidation at the gateway: the permission step of its route and its
// endpoint.
#include "gateway/invalidation_handler.hpp"

#include <chrono>

#include "auth/domains.hpp"
#include "gateway/pipeline.hpp"
#include "invalidation/qg_for_host.hpp"

namespace apigw::gateway {

// Checks run from body to session to rights, and p.parsedBody is set last, so a refused request
// leaves it untouched.
StepResult<> CheckPurge(const auth::AuthContextHolder& auth, ds::RequestParams& p) {
  if (p.body.empty()) return Refuse(ErrorKind::badRequest, "missing request body");
  auto parsed = ds::ParseBasicInvalidationRequest(p.body);
  if (!parsed) return Refuse(ErrorKind::badRequest, "invalid request body");
  // Normalised before the owner lookup, so that the lookup and the stored record use the same
  // spelling.
  parsed->Domain = auth::normalizeFQDN(parsed->Domain);

  // The context stays alive while it is read: a push may replace it meanwhile.
  const std::shared_ptr<const auth::authContext> ctx = auth.Current();
  // Points into ctx, so it's valid only while ctx is held. Without a context, a session id or a
  // match it is null, and the checks below refuse the request.
  const auth::AuthConfig* session = ctx && p.sessionId ? ctx->items->FindSession(*p.sessionId) : nullptr;
  const bool domainAllowed =
      session && !parsed->Domain.empty() &&
      invalidation::qgIDForHost(ctx->items.get(), session->OrgID, parsed->Domain).second;

  // Organisation 0 skips all three checks, an empty or unknown domain included. A null session
  // doesn't count as organisation 0.
  if (!(session && session->OrgID == 0)) {
    if (parsed->Broadcast) return Refuse(ErrorKind::forbidden, "broadcast requires sysadmin privileges");
    if (!session || !session->Allows(auth::kBasicInvalidationPermission))
      return Refuse(ErrorKind::forbidden, "missing required gateway permission");
    if (!domainAllowed) return Refuse(ErrorKind::forbidden, "domain not owned by or not deployed in your organization");
  }
  p.parsedBody = std::move(*parsed);
  return {};
}

boost::asio::awaitable<void> RequestPipeline::Basic(http::Response& w, ds::RequestParams& p) {
  const auto start = std::chrono::steady_clock::now();
  auto call = invalidation::BasicInvalidation({nc_, pool_, routing_}, p);
  invalidation::FanOutResult result = co_await std::move(call);
  // The metrics and the reply are both taken from this one result; stat comes last, so its time
  // includes writing the reply.
  if (metrics_) metrics_->Invalidation(result);
  WriteBasicInvalidation(w, result);
  stats_.stat(start, basicInvalidationSubject_);
}

}  // namespace apigw::gateway
