// Basic invalidation at the gateway: its set-up (routing data holder, inbox
// pool, routing-data sync), the pipeline's permission step for its route, and
// its endpoint.
#include <chrono>

#include "args/apigw_options.hpp"
#include "auth/domains.hpp"
#include "gateway/api.hpp"
#include "gateway/dispatch.hpp"
#include "gateway/version.hpp"
#include "invalidation/qg_for_host.hpp"
#include "json/codec.hpp"
#include "log/log.hpp"

namespace apigw::gateway {

Result<> API::SetupBasicInvalidation() {
  auto pool = messaging::NewInboxPool(*nc_, tasks_->get_executor(),
                                      {.initialSize = 100,
                                       .maxCapacity = 2000,
                                       .scaleDelta = 100,
                                       .scaleDownTicker = std::chrono::seconds(5),
                                       .removalTicker = std::chrono::seconds(60),
                                       .scaleUpThreshold = 60});
  if (!pool) return Fail(Errorf("failed to setup NATS inboxes for basic invalidation, %w", pool.error()));
  inboxPool_ = std::move(*pool);
  basicInvalidation_ = [](API& api, const ds::RequestParams& p) {
    return invalidation::BasicInvalidation({*api.nc_, *api.inboxPool_, *api.basicInvalidationContext_}, p);
  };
  return {};
}

boost::asio::awaitable<void> API::FetchBasicInvalidationData() {
  return invalidation::FetchBasicInvalidationData(*nc_, *basicInvalidationContext_, *bgen_, std::string(kVersion));
}

std::optional<ds::BasicInvalidationRequest> API::checkPurge(http::Response& w, const ds::RequestParams& p) {
  if (p.body.empty()) {
    apiError(w, 400, "missing request body");
    return std::nullopt;
  }
  auto parsed = ds::ParseBasicInvalidationRequest(p.body);
  if (!parsed) {
    apiError(w, 400, "invalid request body");
    return std::nullopt;
  }
  parsed->Domain = auth::normalizeFQDN(parsed->Domain);

  // The context stays alive while it is read: a push may replace it meanwhile.
  const std::shared_ptr<const auth::authContext> ctx = authContext_->Current();
  const auth::AuthConfig* session =
      ctx && p.sessionId ? ctx->items->FindSession(*p.sessionId) : nullptr;
  const bool domainAllowed =
      session && !parsed->Domain.empty() &&
      invalidation::qgIDForHost(ctx->items.get(), session->OrgID, parsed->Domain).second;

  if (session && session->OrgID == 0) return std::move(*parsed);
  if (parsed->Broadcast) {
    apiError(w, 403, "broadcast requires sysadmin privileges");
    return std::nullopt;
  }
  if (!session || !session->Allows(auth::kBasicInvalidationPermission)) {
    apiError(w, 403, "missing required gateway permission");
    return std::nullopt;
  }
  if (!domainAllowed) {
    apiError(w, 403, "domain not owned by or not deployed in your organization");
    return std::nullopt;
  }
  return std::move(*parsed);
}

boost::asio::awaitable<void> API::Basic(http::Response& w, ds::RequestParams& p) {
  const auto start = std::chrono::steady_clock::now();
  const std::string key = agen_->APIBasicInvalidation();
  auto call = basicInvalidation_(*this, p);
  invalidation::FanOutResult result = co_await std::move(call);
  if (result.err) {
    apiError(w, result.status, result.err->message());
  } else {
    auto body = json::TryMarshal(result.response);
    if (!body) log::Error("Error marshaling JSON: %v", body.error());
    w.SetStatus(result.status);
    w.SetBody(body ? std::move(*body) : std::string());
    w.SetWriteFailed(LogReplyLost);
  }
  apiStat_.stat(start, key);
}

}  // namespace apigw::gateway
