// The gateway debug report, answered on the gateway's own debug subject.
#include "gateway/debug.hpp"

#include "args/registry.hpp"
#include "gateway/api.hpp"
#include "gateway/version.hpp"
#include "log/log.hpp"

namespace apigw::gateway {

// Both member groups go into one JSON object: the writer opens it here and each call adds only
// members, so BeginObject and EndObject must enclose the two.
std::string DebugReport(const debuginfo::Debug& d, const auth::AuthContextHolder::SnapshotCounts& counts,
                        const APIInfo& stats) {
  const GatewayDebug own{counts.sessions, counts.pubKeys, {stats.Snapshot()}};
  json::Writer w;
  w.BeginObject();
  debuginfo::WriteDebugMembers(w, d);
  json::Codec<GatewayDebug>::WriteMembers(w, own);
  w.EndObject();
  return std::move(w).Take();
}

std::string API::GetDebug() {
  debuginfo::Debug d;
  // Runs before the gateway's own fields are assigned, so the values set below are the ones
  // reported.
  debuginfo::ProcessDebug(d, nc_.get());
  d.version = std::string(kVersion);
  d.revision = std::string(Revision());
  d.configuration = args::GetFlagSettings("api-gw");
  d.hostname = hostname_;
  // Without an uptime source, startedTime and uptime stay as they were; otherwise uptime is the
  // count of seconds as text.
  if (uptime_) {
    const auto [seconds, started] = uptime_->GetUptimeAndStarted();
    d.startedTime = started;
    d.uptime = std::to_string(seconds);
  }
  return DebugReport(d, authContext_->Counts(), apiStat_);
}

Result<> API::SubscribeDebug(const messaging::SubjectGenerator& agen) {
  auto sub = messaging::NewSubscriber(*nc_);
  // The handler ignores the payload and publishes the report to the reply subject. It captures
  // this, so the API object must outlive the subscription. A failed publish is only logged.
  sub.AddPayload<std::string>(agen.APIGWDebug(componentID_),
                              [this](const std::string&, const std::string& reply, const std::string& asker) {
                                log::Debug("%s got request for debug information.", asker);
                                const std::string report = GetDebug();
                                if (auto sent = nc_->PublishBytes(reply, {}, report); !sent)
                                  log::Error("failed to return debug information, %v", sent.error());
                              });
  // Checked before the subscriber is stored, so a failed subscription leaves debugSubscriber_
  // untouched.
  if (sub.Err()) return Fail(*sub.Err());
  debugSubscriber_.emplace(std::move(sub));
  return {};
}

}  // namespace apigw::gateway
