#include "gateway/stats.hpp"

#include <mutex>

namespace apigw::gateway {

void APIInfo::stat(std::chrono::steady_clock::time_point start, std::string_view subject) {
  Add(subject, std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start));
}

void APIInfo::Add(std::string_view subject, Duration took) {
  std::unique_lock lock(mu_);
  auto it = subjects_.find(subject);
  if (it == subjects_.end()) it = subjects_.emplace(std::string(subject), SubjectTiming{}).first;
  SubjectTiming& t = it->second;
  ++t.requests;
  t.reqLastDuration = took;
  t.total += took;
  t.reqAvgDuration = t.total / t.requests;
}

std::map<std::string, SubjectTiming, std::less<>> APIInfo::Snapshot() const {
  std::shared_lock lock(mu_);
  return subjects_;
}

}  // namespace apigw::gateway
