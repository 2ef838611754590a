/*
 * Maintains the table of which agents serve which domain and answers lookups in it. The fetch from
 * the core and the pushed update both end in newBasicInvalidationData, which builds a complete
 * record before swapping it into the shared context under its mutex. AgentsFor then picks agents
 * from a record the caller holds, with WildcardCandidateForFQDN as its fallback.
 */
#include "invalidation/routing.hpp"

#include "auth/domains.hpp"
#include "log/log.hpp"

namespace apigw::invalidation {

// The lists are moved out of `domains` through the binding, which the check
// does not see.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void newBasicInvalidationData(BasicInvalidationContext& ctx, ds::DomainToAgentsMap domains, ds::AgentList agents) {
  std::shared_ptr<RoutingData> fresh = std::make_shared<RoutingData>();
  RoutingData* installed = fresh.get();
  for (auto& [name, list] : domains)
    installed->data.domainToAgents.insert_or_assign(auth::normalizeFQDN(name), std::move(list));
  installed->data.agents = std::move(agents);
  installed->updated = std::chrono::system_clock::now();
  // Filling must be finished by this point: once swapped in, the record is shared with readers
  // that use it without the lock.
  std::shared_ptr<const RoutingData> replaced = std::move(fresh);
  std::unique_lock lock(ctx.mu_);
  // Afterwards `replaced` holds the previous record, which lives on while a reader still shares
  // it.
  ctx.current_.swap(replaced);
  ctx.installs_.fetch_add(1, std::memory_order_relaxed);
  lock.unlock();  // the replaced record is freed outside the lock
}

std::optional<std::string> WildcardCandidateForFQDN(std::string_view domain) {
  const std::size_t dot = domain.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view rest = domain.substr(dot + 1);
  if (rest.find('.') == std::string_view::npos) return std::nullopt;
  std::string out = "*.";
  out += rest;
  return out;
}

std::span<const ds::BasicInvalidationAgent> AgentsFor(const ds::BasicInvalidationData& d, std::string_view domain,
                                                      bool broadcast) {
  // The returned span points into `d`, so the caller must keep the record alive while using it.
  if (broadcast) return d.agents;
  // An entry with an empty list counts as missing here, whereas in qgIDForHost the key's presence
  // is enough.
  if (auto it = d.domainToAgents.find(domain); it != d.domainToAgents.end() && !it->second.empty()) {
    return it->second;
  }
  if (auto wildcard = WildcardCandidateForFQDN(domain)) {
    if (auto it = d.domainToAgents.find(*wildcard); it != d.domainToAgents.end()) return it->second;
  }
  return {};
}

boost::asio::awaitable<void> FetchBasicInvalidationData(messaging::NatsHelper& nc, BasicInvalidationContext& ctx,
                                                        const messaging::SubjectGenerator& kernos,
                                                        std::string version) {
  // Kept in the coroutine frame, so it stays valid for the reply to be decoded into while the
  // coroutine is suspended.
  ds::BasicInvalidationData data;
  // Named locals: temporaries must not live across the co_await (g++ 12).
  std::string subject = kernos.APIGWBasicInvalidationRequest();
  auto request = nc.RequestOnReplyInboxAsync(std::move(subject), version, data, std::chrono::seconds(3));
  const Result<> r = co_await std::move(request);
  if (!r) {
    log::Warning("failed to get basic invalidation data from kernos %v", r.error());
    co_return;
  }
  newBasicInvalidationData(ctx, std::move(data.domainToAgents), std::move(data.agents));
}

void UpdateBasicInvalidationData(BasicInvalidationContext& ctx, const std::string&, const std::string&,
                                 const std::shared_ptr<ds::BasicInvalidationData>& data) {
  log::Debug("update of basic invalidation data retrieved");
  if (!data) {
    log::Warning("no basic invalidation data retrieved from kernos.");
    return;
  }
  // This moves the lists out of the shared record, so other holders of `data` must not rely on its
  // contents afterwards.
  newBasicInvalidationData(ctx, std::move(data->domainToAgents), std::move(data->agents));
}

messaging::PayloadHandler<std::shared_ptr<ds::BasicInvalidationData>> UpdateBasicInvalidationDataHandler(
    std::shared_ptr<BasicInvalidationContext> ctx) {
  // The handler shares ownership of the context, which keeps it alive as long as the handler
  // exists.
  return [ctx = std::move(ctx)](const std::string& subject, const std::string& reply,
                                const std::shared_ptr<ds::BasicInvalidationData>& data) {
    UpdateBasicInvalidationData(*ctx, subject, reply, data);
  };
}

}  // namespace apigw::invalidation
