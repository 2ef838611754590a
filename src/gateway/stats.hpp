// Per-subject dispatch timing: how often each subject was dispatched, its mean
// and its latest duration. Every dispatch updates it; the debug report reads it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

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

// Each thread that records has a part of its own, so that request loops do
// not share a lock per dispatch; a snapshot adds the parts up.
class APIInfo {
 public:
  APIInfo();
  APIInfo(const APIInfo&) = delete;
  APIInfo& operator=(const APIInfo&) = delete;

  // Records one dispatch of `subject` that began at `start`.
  void stat(std::chrono::steady_clock::time_point start, std::string_view subject);
  // Records one dispatch of `subject` that took `took`.
  void Add(std::string_view subject, Duration took);
  std::map<std::string, SubjectTiming, std::less<>> Snapshot() const;

 private:
  struct Entry {
    std::int64_t requests = 0;
    Duration total{0}, last{0};
    std::chrono::steady_clock::time_point lastAt;  // when `last` was recorded
  };
  struct Part {
    std::mutex mu;  // the recording thread's, and a snapshot's
    std::map<std::string, Entry, std::less<>> subjects;
  };
  Part& Mine();

  const std::uint64_t id_;  // tells instances apart in the threads' caches
  mutable std::mutex partsMu_;
  std::vector<std::unique_ptr<Part>> parts_;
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
