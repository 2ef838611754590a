/*
 * Gets the ping's subject and publishes the message on it; a failure at either step is only
 * logged, so the caller never learns of it.
 */
#include "monitoring/ping.hpp"

#include "log/log.hpp"
#include "messaging/subject.hpp"

namespace apigw::monitoring {

void SendPing(messaging::NatsHelper& nc, const Message& m) {
  auto any = messaging::NewAny();
  if (!any) {
    log::Warning("version check failed (kernos not updated or not running?): %v", any.error());
    return;
  }
  if (auto sent = nc.Publish((*any)->AnyPing(), m); !sent)
    log::Warning("version check failed (kernos not updated or not running?): %v", sent.error());
}

}  // namespace apigw::monitoring
