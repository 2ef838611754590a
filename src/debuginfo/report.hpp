// The common process report every component answers debug requests with:
// build, memory and thread figures, the NATS connection's state and counters,
// uptime, the log history and the settings. A component writes these members
// first and then its own (the gateway: snapshot counts and request timing).
//
// The memory members keep the names of a garbage-collected run time's
// statistics; here tcmalloc fills what it knows (heap in use, heap size, free
// and released pages) and every other figure, the collector's included, is 0.
// In builds without tcmalloc (sanitizers) all memory figures are 0.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <boost/json/value.hpp>

#include "args/registry.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"
#include "messaging/nats_helper.hpp"

namespace apigw::debuginfo {

struct MemStats {
  std::uint64_t alloc = 0, totalAlloc = 0, sys = 0, lookups = 0, mallocs = 0, frees = 0;
  std::uint64_t heapAlloc = 0, heapSys = 0, heapIdle = 0, heapInuse = 0, heapReleased = 0, heapObjects = 0;
  std::uint64_t stackInuse = 0, stackSys = 0, mSpanInuse = 0, mSpanSys = 0, mCacheInuse = 0, mCacheSys = 0;
  std::uint64_t buckHashSys = 0, gcSys = 0, otherSys = 0, nextGc = 0, lastGc = 0, pauseTotalNs = 0;
  std::uint32_t numGc = 0, numForcedGc = 0;
  double gcCpuFraction = 0;
  bool enableGc = false, debugGc = false;
  // A collector's pause history and size classes: none is kept, so null.
  boost::json::value pauseNs, pauseEnd, bySize;
};

// What the allocator reports now.
MemStats ReadMemStats();
// The CPUs this process may run on (its affinity mask), as the debug report
// counts them.
int CPUCount();

// The collector's pause times at the quantiles "0", "0.25", "0.5", "0.75", "1".
struct GCQuantiles {
  double q0 = 0, q25 = 0, q50 = 0, q75 = 0, q100 = 0;
};

struct Debug {
  std::string version;
  std::string revision;
  MemStats memory;
  GCQuantiles gcQuantile;
  std::int64_t gcLast = 0;
  double gcSum = 0;
  std::int64_t gcCount = 0;
  int cpus = 0;
  int cpuThreads = 0;
  std::string runtimeVersion;  // "runtimeVersion": compiler and C++ library
  int tasks = 1;               // "tasks": threads running now
  bool natsConnected = false;
  std::int64_t natsMaxPayload = 0;
  std::vector<std::string> natsServers;
  int natsNumSubscriptions = 0;
  // The connection's traffic (messaging::ConnStats).
  std::uint64_t natsInMsgs = 0;
  std::uint64_t natsOutMsgs = 0;
  std::uint64_t natsInBytes = 0;
  std::uint64_t natsOutBytes = 0;
  std::uint64_t natsReconnects = 0;
  messaging::ReplyInboxStats natsReplySubjects;       // "natsReplySubjects": reply subjects of requests to the core
  std::chrono::system_clock::time_point startedTime;  // RFC 3339 with nanoseconds
  std::string uptime;                                 // whole seconds as text
  std::string debugFetchDuration;
  log::Saved logOutputs;
  args::FlagSettings configuration;
  std::string hostname;
  std::string componentId;
  std::string state;
  std::optional<std::chrono::system_clock::time_point> lastReceivedPing;  // null when none came
};

// Fills memory, collector, CPU, thread, run-time, log-history and (with a
// client) NATS members.
void ProcessDebug(Debug& d, const messaging::NatsHelper* nc);

// A time as the report writes it: RFC 3339 with nanoseconds, UTC; no time is null.
struct RFC3339Time {
  static void Write(json::Writer& w, std::chrono::system_clock::time_point t);
  static void Write(json::Writer& w, const std::optional<std::chrono::system_clock::time_point>& t);
};
// The log history in its own form (log::HistoryJSON).
struct HistoryText {
  static void Write(json::Writer& w, const log::Saved& saved);
};

// Writes d's members, in order, into the object w has open (a component's
// own members follow).
void WriteDebugMembers(json::Writer& w, const Debug& d);

}  // namespace apigw::debuginfo

namespace apigw::json {

template <>
struct Record<debuginfo::MemStats> {
  using R = debuginfo::MemStats;
  static constexpr std::string_view kTypeName = "debuginfo.MemStats";
  static constexpr auto kMembers = std::tuple{
      Bind("Alloc", &R::alloc),
      Bind("TotalAlloc", &R::totalAlloc),
      Bind("Sys", &R::sys),
      Bind("Lookups", &R::lookups),
      Bind("Mallocs", &R::mallocs),
      Bind("Frees", &R::frees),
      Bind("HeapAlloc", &R::heapAlloc),
      Bind("HeapSys", &R::heapSys),
      Bind("HeapIdle", &R::heapIdle),
      Bind("HeapInuse", &R::heapInuse),
      Bind("HeapReleased", &R::heapReleased),
      Bind("HeapObjects", &R::heapObjects),
      Bind("StackInuse", &R::stackInuse),
      Bind("StackSys", &R::stackSys),
      Bind("MSpanInuse", &R::mSpanInuse),
      Bind("MSpanSys", &R::mSpanSys),
      Bind("MCacheInuse", &R::mCacheInuse),
      Bind("MCacheSys", &R::mCacheSys),
      Bind("BuckHashSys", &R::buckHashSys),
      Bind("GCSys", &R::gcSys),
      Bind("OtherSys", &R::otherSys),
      Bind("NextGC", &R::nextGc),
      Bind("LastGC", &R::lastGc),
      Bind("PauseTotalNs", &R::pauseTotalNs),
      Bind("NumGC", &R::numGc),
      Bind("NumForcedGC", &R::numForcedGc),
      Bind("GCCPUFraction", &R::gcCpuFraction),
      Bind("EnableGC", &R::enableGc),
      Bind("DebugGC", &R::debugGc),
      Bind("PauseNs", &R::pauseNs),
      Bind("PauseEnd", &R::pauseEnd),
      Bind("BySize", &R::bySize),
  };
};

template <>
struct Record<debuginfo::GCQuantiles> {
  using R = debuginfo::GCQuantiles;
  static constexpr std::string_view kTypeName = "debuginfo.GCQuantiles";
  static constexpr auto kMembers = std::tuple{
      Bind("0", &R::q0), Bind("0.25", &R::q25), Bind("0.5", &R::q50), Bind("0.75", &R::q75), Bind("1", &R::q100),
  };
};

// The report is the only place the settings are written as JSON.
template <>
struct Record<args::FlagSetting> {
  using R = args::FlagSetting;
  static constexpr std::string_view kTypeName = "args.FlagSetting";
  static constexpr auto kMembers = std::tuple{Bind("from", &R::from), Bind("value", &R::value)};
};

template <>
struct Record<debuginfo::Debug> {
  using R = debuginfo::Debug;
  static constexpr std::string_view kTypeName = "debuginfo.Debug";
  static constexpr auto kMembers = std::tuple{
      Bind("version", &R::version),
      Bind("revision", &R::revision),
      Bind("memory", &R::memory),
      Bind("gcQuantile", &R::gcQuantile),
      Bind("gcLast", &R::gcLast),
      Bind("gcSum", &R::gcSum),
      Bind("gcCount", &R::gcCount),
      Bind("CPUs", &R::cpus),
      Bind("CPUThreads", &R::cpuThreads),
      Bind("runtimeVersion", &R::runtimeVersion),
      Bind("tasks", &R::tasks),
      Bind("natsConnected", &R::natsConnected),
      Bind("natsMaxPayload", &R::natsMaxPayload),
      Bind("natsServers", &R::natsServers),
      Bind("natsNumSubscriptions", &R::natsNumSubscriptions),
      Bind("natsInMsgs", &R::natsInMsgs),
      Bind("natsOutMsgs", &R::natsOutMsgs),
      Bind("natsInBytes", &R::natsInBytes),
      Bind("natsOutBytes", &R::natsOutBytes),
      Bind("natsReconnects", &R::natsReconnects),
      Bind("natsReplySubjects", &R::natsReplySubjects),
      Bind<debuginfo::RFC3339Time>("startedTime", &R::startedTime),
      Bind("uptime", &R::uptime),
      Bind("debugFetchDuration", &R::debugFetchDuration),
      Bind<debuginfo::HistoryText>("logOutputs", &R::logOutputs),
      Bind("configuration", &R::configuration),
      Bind("hostname", &R::hostname),
      Bind("componentId", &R::componentId),
      Bind("state", &R::state),
      Bind<debuginfo::RFC3339Time>("lastReceivedPing", &R::lastReceivedPing),
  };
};

}  // namespace apigw::json
