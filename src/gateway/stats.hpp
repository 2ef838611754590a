// Per-subject dispatch timing: how often each subject was dispatched, its mean
// and its latest duration. Every dispatch updates it; the debug report reads it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "helpers/duration.hpp"

namespace apigw::gateway {

struct SubjectTiming {
  std::int64_t Requests = 0;
  Duration ReqLastDuration{0};
  Duration total{0};
  Duration ReqAvgDuration() const { return Requests ? total / Requests : Duration{0}; }
};

class APIInfo {
 public:
  // Records one dispatch of `subject` that began at `start`.
  void stat(std::chrono::steady_clock::time_point start, std::string_view subject);
  // Records one dispatch of `subject` that took `took`.
  void Add(std::string_view subject, Duration took);
  std::map<std::string, SubjectTiming, std::less<>> Snapshot() const;
  // {"Subjects":{"<subject>":{"Requests":1,"ReqAvgDuration":"1.5ms","ReqLastDuration":"1.5ms"}}}
  std::string ToJSON() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, SubjectTiming, std::less<>> subjects_;
};

}  // namespace apigw::gateway
