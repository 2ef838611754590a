// Which agents a basic invalidation goes to. The core owns the routing
// record and hands it over on request (FetchBasicInvalidationData, from the
// refresh loop) and by push (UpdateBasicInvalidationData); each install
// replaces the held record whole, its domain keys normalised, in one atomic
// swap. Readers keep the record they loaded for as long as they use it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ds/basic_invalidation_data.hpp"
#include "messaging/nats_helper.hpp"
#include "messaging/subject.hpp"
#include "messaging/subscriber.hpp"

namespace apigw::invalidation {

// An installed routing record and when it was installed.
struct RoutingData {
  ds::BasicInvalidationData data;  // DomainToAgents keys normalised
  std::chrono::system_clock::time_point updated;
};

// The gateway's holder; empty ("never synced") until the first install.
class BasicInvalidationContext {
 public:
  std::shared_ptr<const RoutingData> Current() const noexcept {
    std::lock_guard lock(mu_);
    return current_;
  }
  // Records installed so far.
  std::uint64_t Installs() const noexcept { return installs_.load(std::memory_order_relaxed); }

 private:
  friend void newBasicInvalidationData(BasicInvalidationContext&, ds::DomainToAgentsMap, ds::AgentList);
  // Not std::atomic<shared_ptr>: libstdc++ 12 ends its load with a relaxed
  // unlock, so a reader's copy races with the next install's store.
  mutable std::mutex mu_;
  std::shared_ptr<const RoutingData> current_;
  std::atomic<std::uint64_t> installs_{0};
};

// Installs the record with every domain key replaced by its normalizeFQDN
// form (of keys that normalise alike, the one sorting last wins) and the
// current time.
void newBasicInvalidationData(BasicInvalidationContext& ctx, ds::DomainToAgentsMap domains, ds::AgentList agents);

// The wildcard key that could cover a domain: "*." and everything after its
// first label, when that rest still holds a dot (shop.example.com gives
// *.example.com; example.com gives none).
std::optional<std::string> WildcardCandidateForFQDN(std::string_view domain);

// The agents to address for a normalised domain: every agent for a
// broadcast; else the domain's entry, or, when that is missing or empty, the
// entry of its wildcard candidate. Empty when none.
std::span<const ds::BasicInvalidationAgent> AgentsFor(const ds::BasicInvalidationData& d, std::string_view domain,
                                                      bool broadcast);

// Asks the core (kernos.APIGWBasicInvalidationRequest(), `version` as raw
// bytes, 3 seconds) and installs the reply; an empty reply installs an empty
// record. A failure is logged and the held record stays. Holds no thread
// while it waits; nc, ctx and kernos must outlive it.
boost::asio::awaitable<void> FetchBasicInvalidationData(messaging::NatsHelper& nc, BasicInvalidationContext& ctx,
                                                        const messaging::SubjectGenerator& kernos, std::string version);

// The push handler: subject and reply are not used; a null record changes
// nothing.
void UpdateBasicInvalidationData(BasicInvalidationContext& ctx, const std::string& subject, const std::string& reply,
                                 const std::shared_ptr<ds::BasicInvalidationData>& data);

// UpdateBasicInvalidationData bound to a holder, for Subscriber::AddPayload.
messaging::PayloadHandler<std::shared_ptr<ds::BasicInvalidationData>> UpdateBasicInvalidationDataHandler(
    std::shared_ptr<BasicInvalidationContext> ctx);

}  // namespace apigw::invalidation
