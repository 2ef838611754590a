// The liveness ping: every component announces itself on v1.ping.ping with
// its type, instance id, host and version; the core decides from it whether
// this gateway's version is compatible.
#pragma once

#include <string>
#include <tuple>

#include "json/record.hpp"
#include "messaging/nats_helper.hpp"

namespace apigw::monitoring {

struct Message {
  std::string component;
  std::string componentId;
  std::string hostname;
  bool valid = false;
  std::string version;
};

// Publishes one ping on AnyPing's subject; a failure is logged as a warning.
void SendPing(messaging::NatsHelper& nc, const Message& m);

}  // namespace apigw::monitoring

namespace apigw::json {
template <>
struct Record<monitoring::Message> {
  using R = monitoring::Message;
  static constexpr std::string_view kTypeName = "monitoring.Message";
  static constexpr auto kMembers = std::tuple{
      Bind("Component", &R::component), Bind("ComponentID", &R::componentId), Bind("Hostname", &R::hostname),
      Bind("Valid", &R::valid),         Bind("Version", &R::version),
  };
};
}  // namespace apigw::json
