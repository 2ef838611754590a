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
  std::string Component;
  std::string ComponentID;
  std::string Hostname;
  bool Valid = false;
  std::string Version;
};

// Publishes one ping on AnyPing's subject; a failure is logged as a warning.
void SendPing(messaging::NatsHelper& nc, const Message& m);

}  // namespace apigw::monitoring

namespace apigw::json {
template <>
struct Record<monitoring::Message> {
  using R = monitoring::Message;
  static constexpr std::string_view type_name = "monitoring.Message";
  static constexpr auto members = std::tuple{
      Bind("Component", &R::Component), Bind("ComponentID", &R::ComponentID), Bind("Hostname", &R::Hostname),
      Bind("Valid", &R::Valid),         Bind("Version", &R::Version),
  };
};
}  // namespace apigw::json
