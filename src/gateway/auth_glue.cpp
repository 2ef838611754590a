// The gateway's side of authentication: the token check the pipeline and the
// refresh route make, and the snapshot's fetch and push subscriptions.
#include "auth/auth.hpp"
#include "gateway/api.hpp"
#include "gateway/version.hpp"
#include "messaging/subscriber.hpp"

namespace apigw::gateway {

API::TokenCheck API::CheckToken(std::string_view kind, std::span<const std::string> authorization) {
  auth::TokenValidation v = auth::TokenValidator(*authContext_, kind, authorization);
  TokenCheck out;
  out.status = v.Status;
  out.error = std::move(v.Error);
  if (v.ok() && v.Claims) out.sessionId = v.Claims->ID;
  return out;
}

boost::asio::awaitable<void> API::FetchKeysSessions() {
  return auth::FetchKeysSessions(*nc_, *authContext_, *bgen_, std::string(kVersion));
}

Result<> API::SubscribePushes(const messaging::SubjectGenerator& agen) {
  auto sub = messaging::NewSubscriber(*nc_);
  sub.AddPayload<std::shared_ptr<auth::Auth>>(agen.APIGWKeyUpdate(), auth::UpdateKeysSessionsHandler(authContext_));
  sub.AddPayload<std::shared_ptr<ds::BasicInvalidationData>>(
      agen.APIGWBasicInvalidationUpdate(), invalidation::UpdateBasicInvalidationDataHandler(basicInvalidationContext_));
  if (sub.Err()) return Fail(*sub.Err());
  subscriber_.emplace(std::move(sub));  // the subscriptions live as long as the gateway
  return {};
}

}  // namespace apigw::gateway
