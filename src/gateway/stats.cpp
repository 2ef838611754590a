#include "gateway/stats.hpp"

#include <mutex>

#include "json/writer.hpp"

namespace apigw::gateway {

void APIInfo::stat(std::chrono::steady_clock::time_point start, std::string_view subject) {
  Add(subject, std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start));
}

void APIInfo::Add(std::string_view subject, Duration took) {
  std::unique_lock lock(mu_);
  auto it = subjects_.find(subject);
  if (it == subjects_.end()) it = subjects_.emplace(std::string(subject), SubjectTiming{}).first;
  SubjectTiming& t = it->second;
  ++t.Requests;
  t.ReqLastDuration = took;
  t.total += took;
}

std::map<std::string, SubjectTiming, std::less<>> APIInfo::Snapshot() const {
  std::shared_lock lock(mu_);
  return subjects_;
}

std::string APIInfo::ToJSON() const {
  const auto copy = Snapshot();
  json::Writer w;
  w.BeginObject();
  w.Key("Subjects");
  w.BeginObject();
  for (const auto& [subject, t] : copy) {
    w.Key(subject);
    w.BeginObject();
    w.Key("Requests");
    w.Int(t.Requests);
    w.Key("ReqAvgDuration");
    w.String(FormatDuration(t.ReqAvgDuration()));
    w.Key("ReqLastDuration");
    w.String(FormatDuration(t.ReqLastDuration));
    w.EndObject();
  }
  w.EndObject();
  w.EndObject();
  return std::move(w).Take();
}

}  // namespace apigw::gateway
