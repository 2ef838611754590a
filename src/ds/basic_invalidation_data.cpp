/*
 * Writes and reads the routing record of basic invalidation as JSON, with the agent as the element
 * of both the per-domain lists and the broadcast list. Reading stops at the first member that
 * fails and hands its error up, so the target may then be partly filled.
 */
#include "ds/basic_invalidation_data.hpp"

namespace apigw::json {

void Codec<ds::BasicInvalidationAgent>::Write(Writer& w, const ds::BasicInvalidationAgent& a) {
  w.BeginObject();
  Member(w, "AgentID", a.AgentID);
  Member(w, "AgentName", a.AgentName);
  Member(w, "AgentSubject", a.AgentSubject);
  w.EndObject();
}

Result<> Codec<ds::BasicInvalidationAgent>::Read(const boost::json::value& v, ds::BasicInvalidationAgent& a) {
  auto obj = ObjectOf(v, "ds.BasicInvalidationAgent");
  if (!obj) return Fail(obj.error());
  // A null object pointer counts as success, and `a` keeps the values it came with.
  if (*obj == nullptr) return {};
  if (auto r = ReadMember(**obj, "AgentID", a.AgentID); !r) return r;
  if (auto r = ReadMember(**obj, "AgentName", a.AgentName); !r) return r;
  return ReadMember(**obj, "AgentSubject", a.AgentSubject);
}

void Codec<ds::BasicInvalidationData>::Write(Writer& w, const ds::BasicInvalidationData& d) {
  w.BeginObject();
  Member(w, "DomainToAgents", d.DomainToAgents);
  Member(w, "Agents", d.Agents);
  w.EndObject();
}

Result<> Codec<ds::BasicInvalidationData>::Read(const boost::json::value& v, ds::BasicInvalidationData& d) {
  auto obj = ObjectOf(v, "ds.BasicInvalidationData");
  if (!obj) return Fail(obj.error());
  if (*obj == nullptr) return {};
  // The names must stay in step with those Write uses, or a written record would not read back.
  if (auto r = ReadMember(**obj, "DomainToAgents", d.DomainToAgents); !r) return r;
  return ReadMember(**obj, "Agents", d.Agents);
}

}  // namespace apigw::json
