// The liveness ping: every component announces itself on v1.ping.ping with
// its type, instance id, host and version; the core decides from it whether
// this gateway's version is compatible.
#pragma once

#include <string>

#include "json/codec.hpp"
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
struct Codec<monitoring::Message> {
  static void Write(Writer& w, const monitoring::Message& m) {
    w.BeginObject();
    Member(w, "Component", m.Component);
    Member(w, "ComponentID", m.ComponentID);
    Member(w, "Hostname", m.Hostname);
    Member(w, "Valid", m.Valid);
    Member(w, "Version", m.Version);
    w.EndObject();
  }
};
}  // namespace apigw::json
