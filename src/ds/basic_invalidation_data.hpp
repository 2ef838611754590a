// The routing record of basic invalidation as the core sends it: which agents
// serve which domain, and every agent for a broadcast. Member names are the
// core's field names, matched without regard to letter case.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.hpp"

namespace apigw::ds {

struct BasicInvalidationAgent {
  std::int64_t agentId = 0;
  std::string agentName;
  std::string agentSubject;  // the name part of the agent's subjects
};

using AgentList = std::vector<BasicInvalidationAgent>;
// Domain name (or "*." and a parent domain) -> the agents serving it.
using DomainToAgentsMap = std::map<std::string, AgentList, std::less<>>;

struct BasicInvalidationData {
  DomainToAgentsMap domainToAgents;
  AgentList agents;
};

}  // namespace apigw::ds

namespace apigw::json {

template <>
struct Record<ds::BasicInvalidationAgent> {
  using R = ds::BasicInvalidationAgent;
  static constexpr std::string_view kTypeName = "ds.BasicInvalidationAgent";
  static constexpr auto kMembers = std::tuple{
      Bind("AgentID", &R::agentId),
      Bind("AgentName", &R::agentName),
      Bind("AgentSubject", &R::agentSubject),
  };
};

template <>
struct Record<ds::BasicInvalidationData> {
  using R = ds::BasicInvalidationData;
  static constexpr std::string_view kTypeName = "ds.BasicInvalidationData";
  static constexpr auto kMembers = std::tuple{
      Bind("DomainToAgents", &R::domainToAgents),
      Bind("Agents", &R::agents),
  };
};

}  // namespace apigw::json
