// A core for the tests: answers the auth snapshot with a key of its own and
// the sessions the test names, signs tokens for them, and answers forwarded
// operations by echoing the request parameter map back as "RespData" unless
// the test sets a reply of its own for a subject.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "devcore/signer.hpp"
#include "messaging/msg.hpp"
#include "messaging/nats_wrapper.hpp"

namespace apigw::testing {

class FakeCore {
 public:
  // Connects to url; answers the snapshot request only when serve_snapshot.
  explicit FakeCore(const std::string& url, bool serve_snapshot = true);
  ~FakeCore();

  void AddSession(const std::string& id, std::int64_t org = 0, bool basicInvalidation = true);
  // Ends the session and pushes the snapshot without it, as a logout does.
  void RemoveSession(const std::string& id);
  // Replaces the organisations' domains and pushes the snapshot.
  void SetOrgDomains(devcore::OrgDomains domains);
  std::string AccessToken(const std::string& session, std::int64_t ttl = 600) const;
  std::string RefreshToken(const std::string& session, std::int64_t ttl = 600) const;

  // The raw reply body to send for a subject ("" sends an empty body);
  // nullopt from the function means: stay silent.
  using Reply = std::function<std::optional<std::string>(const messaging::Msg&)>;
  void On(const std::string& subject, Reply reply);
  // The last request map received on a subject, as JSON text.
  std::string Last(const std::string& subject) const;
  int Count(const std::string& subject) const;

  // A reply whose relayed body is PatternBody(n), n being the request's query
  // parameter "size": as a "prom" text the gateway relays it byte for byte.
  static Reply SizedReply();

  // Whether its NATS connection is up (it reconnects on its own).
  bool Connected() const { return nc_->IsConnected(); }

 private:
  std::string Snapshot() const;
  void PushSnapshot();
  void Handle(messaging::Msg& m);

  bool serveSnapshot_;
  devcore::Signer signer_;
  mutable std::mutex mu_;
  std::map<std::string, devcore::SessionGrant> sessions_;
  devcore::OrgDomains orgDomains_;
  std::map<std::string, Reply> replies_;
  std::map<std::string, std::string> last_;
  std::map<std::string, int> count_;
  std::unique_ptr<messaging::NatsWrapper> nc_;
  messaging::SubscriptionPtr sub_;
};

// The dev core's simulated agents (devcore::ParseAgents' list, e.g.
// "a1,a3:fail=503") on a NATS connection of their own, subscribed and
// flushed once constructed; Ready() says whether that worked.
class FakeAgents {
 public:
  FakeAgents(const std::string& url, std::string_view list);
  bool Ready() const { return ready_; }

 private:
  std::unique_ptr<messaging::NatsWrapper> nc_;
  std::vector<messaging::SubscriptionPtr> subs_;
  bool ready_ = false;
};

// n bytes of letters and digits from a pseudo-random sequence, so that a
// lost, doubled or misplaced piece of a reply shows.
std::string PatternBody(std::size_t n);

}  // namespace apigw::testing
