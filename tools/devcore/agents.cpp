#include "devcore/agents.hpp"

#include <charconv>

#include "helpers/format.hpp"
#include "invalidation/records.hpp"
#include "json/parse.hpp"
#include "log/log.hpp"

namespace apigw::devcore {
namespace {

std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    const std::size_t comma = s.find(',');
    // Empty items are dropped, so "a,,b," gives "a" and "b", and an empty list gives no items
    // rather than an error.
    if (std::string_view item = s.substr(0, comma); !item.empty()) out.push_back(item);
    s = comma == std::string_view::npos ? std::string_view{} : s.substr(comma + 1);
  }
  return out;
}

// The agent's answer to one invalidation: what it was asked for, as found,
// failed or not deployed.
std::string Answer(const SimulatedAgent& a, const messaging::Msg& m) {
  invalidation::InvalidationResponse r;
  r.agentName = a.name;
  r.agentSubject = a.name;
  r.domainFound = a.behaviour != SimulatedAgent::Behaviour::missing;
  if (a.behaviour == SimulatedAgent::Behaviour::fail) {
    r.errors.push_back({a.status, Sprintf("devcore agent %s: invalidation failed", a.name), 0});
  } else if (r.domainFound) {
    r.errors.push_back({200, "", 1});
  }
  if (auto v = json::Parse(m.data); !v || !v->is_object()) {
    r.errors.assign(1, {400, "devcore agent: the invalidation is not a JSON object", 0});
  }
  return json::Marshal(r);
}

}  // namespace

Result<std::vector<SimulatedAgent>> ParseAgents(std::string_view list) {
  std::vector<SimulatedAgent> out;
  for (std::string_view item : Split(list)) {
    SimulatedAgent a;
    const std::size_t colon = item.find(':');
    a.name = std::string(item.substr(0, colon));
    const std::string_view how = colon == std::string_view::npos ? "answer" : item.substr(colon + 1);
    if (how == "answer") {
      a.behaviour = SimulatedAgent::Behaviour::answer;
    } else if (how == "missing") {
      a.behaviour = SimulatedAgent::Behaviour::missing;
    } else if (how == "silent") {
      a.behaviour = SimulatedAgent::Behaviour::silent;
    } else if (how.starts_with("fail=")) {
      a.behaviour = SimulatedAgent::Behaviour::fail;
      const std::string_view code = how.substr(5);
      const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), a.status);
      // The whole rest must be a number: "fail=503" sets 503, while "fail=" and "fail=50x" are
      // refused.
      if (ec != std::errc() || end != code.data() + code.size()) return Fail(Sprintf("bad agent status in %q", item));
    } else {
      return Fail(Sprintf("bad agent behaviour in %q (answer, fail=<status>, missing, silent)", item));
    }
    // The name becomes one token of a NATS subject, where a dot separates tokens, * and > are
    // wildcards and whitespace is not allowed. An item such as ":missing" fails here for its empty
    // name.
    if (a.name.empty() || a.name.find_first_of(".*> \t") != std::string::npos) {
      return Fail(Sprintf("bad agent name in %q", item));
    }
    out.push_back(std::move(a));
  }
  return out;
}

ds::BasicInvalidationData RoutingFor(const std::vector<SimulatedAgent>& agents, std::string_view domains) {
  ds::BasicInvalidationData d;
  std::int64_t id = 0;
  for (const SimulatedAgent& a : agents) d.agents.push_back({++id, a.name, a.name});
  for (std::string_view domain : Split(domains)) d.domainToAgents[std::string(domain)] = d.agents;
  return d;
}

Result<std::vector<messaging::SubscriptionPtr>> RunAgents(messaging::NatsHelper& nc,
                                                          const std::vector<SimulatedAgent>& agents) {
  std::vector<messaging::SubscriptionPtr> subs;
  for (const SimulatedAgent& a : agents) {
    auto sub = nc.Subscribe(Sprintf("v1.agent.%s.invalidationbasic.sync", a.name), [&nc, a](messaging::Msg& m) {
      if (a.behaviour == SimulatedAgent::Behaviour::silent || m.reply.empty()) return;
      if (auto r = nc.PublishBytes(m.reply, "", Answer(a, m)); !r)
        log::Warning("devcore agent: reply failed: %v", r.error());
    });
    if (!sub) return Fail(std::move(sub.error()));
    subs.push_back(std::move(*sub));
  }
  return subs;
}

}  // namespace apigw::devcore
