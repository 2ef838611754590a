// The gateway's side of the core's pushes and fetches: the auth snapshot and
// the routing data of basic invalidation.
#include "auth/auth.hpp"
#include "gateway/api.hpp"
#include "gateway/version.hpp"
#include "invalidation/routing.hpp"
#include "messaging/subscriber.hpp"

namespace apigw::gateway {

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
