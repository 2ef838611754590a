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
  std::int64_t AgentID = 0;
  std::string AgentName;
  std::string AgentSubject;  // the name part of the agent's subjects
};

using AgentList = std::vector<BasicInvalidationAgent>;
// Domain name (or "*." and a parent domain) -> the agents serving it.
using DomainToAgentsMap = std::map<std::string, AgentList, std::less<>>;

struct BasicInvalidationData {
  DomainToAgentsMap DomainToAgents;
  AgentList Agents;
};

}  // namespace apigw::ds

namespace apigw::json {

template <>
struct Record<ds::BasicInvalidationAgent> {
  using R = ds::BasicInvalidationAgent;
  static constexpr std::string_view type_name = "ds.BasicInvalidationAgent";
  static constexpr auto members = std::tuple{
      Bind("AgentID", &R::AgentID),
      Bind("AgentName", &R::AgentName),
      Bind("AgentSubject", &R::AgentSubject),
  };
};

template <>
struct Record<ds::BasicInvalidationData> {
  using R = ds::BasicInvalidationData;
  static constexpr std::string_view type_name = "ds.BasicInvalidationData";
  static constexpr auto members = std::tuple{
      Bind("DomainToAgents", &R::DomainToAgents),
      Bind("Agents", &R::Agents),
  };
};

}  // namespace apigw::json
