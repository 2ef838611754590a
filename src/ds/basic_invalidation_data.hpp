// The routing record of basic invalidation as the core sends it: which agents
// serve which domain, and every agent for a broadcast. Member names are the
// core's field names, matched without regard to letter case.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "json/codec.hpp"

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
struct Codec<ds::BasicInvalidationAgent> {
  static void Write(Writer& w, const ds::BasicInvalidationAgent& a);
  static Result<> Read(const boost::json::value& v, ds::BasicInvalidationAgent& a);
};

template <>
struct Codec<ds::BasicInvalidationData> {
  static void Write(Writer& w, const ds::BasicInvalidationData& d);
  static Result<> Read(const boost::json::value& v, ds::BasicInvalidationData& d);
};

}  // namespace apigw::json
