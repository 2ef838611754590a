// Per-subject dispatch timing: how often each subject was dispatched, its mean
// and its latest duration. Every dispatch updates it; the debug report reads it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>

#include "helpers/duration.hpp"
#include "json/record.hpp"

namespace apigw::gateway {

struct SubjectTiming {
  std::int64_t requests = 0;
  Duration reqAvgDuration{0};  // kept with every dispatch, so a snapshot is ready to write
  Duration reqLastDuration{0};
  Duration total{0};
};

// The report's "apiInfo": {"Subjects":{"<subject>":{"Requests":1,"ReqAvgDuration":"1.5ms","ReqLastDuration":"1.5ms"}}}
struct APIStats {
  std::map<std::string, SubjectTiming, std::less<>> subjects;
};

class APIInfo {
 public:
  // Records one dispatch of `subject` that began at `start`.
  void stat(std::chrono::steady_clock::time_point start, std::string_view subject);
  // Records one dispatch of `subject` that took `took`.
  void Add(std::string_view subject, Duration took);
  std::map<std::string, SubjectTiming, std::less<>> Snapshot() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, SubjectTiming, std::less<>> subjects_;
};

}  // namespace apigw::gateway

namespace apigw::json {

template <>
struct Record<gateway::SubjectTiming> {
  using R = gateway::SubjectTiming;
  static constexpr std::string_view kTypeName = "gateway.SubjectTiming";
  static constexpr auto kMembers = std::tuple{
      Bind("Requests", &R::requests),
      Bind<DurationText>("ReqAvgDuration", &R::reqAvgDuration),
      Bind<DurationText>("ReqLastDuration", &R::reqLastDuration),
  };
};

template <>
struct Record<gateway::APIStats> {
  static constexpr std::string_view kTypeName = "gateway.APIStats";
  static constexpr auto kMembers = std::tuple{Bind("Subjects", &gateway::APIStats::subjects)};
};

}  // namespace apigw::json
