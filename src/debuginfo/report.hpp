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
  std::uint64_t Alloc = 0, TotalAlloc = 0, Sys = 0, Lookups = 0, Mallocs = 0, Frees = 0;
  std::uint64_t HeapAlloc = 0, HeapSys = 0, HeapIdle = 0, HeapInuse = 0, HeapReleased = 0, HeapObjects = 0;
  std::uint64_t StackInuse = 0, StackSys = 0, MSpanInuse = 0, MSpanSys = 0, MCacheInuse = 0, MCacheSys = 0;
  std::uint64_t BuckHashSys = 0, GCSys = 0, OtherSys = 0, NextGC = 0, LastGC = 0, PauseTotalNs = 0;
  std::uint32_t NumGC = 0, NumForcedGC = 0;
  double GCCPUFraction = 0;
  bool EnableGC = false, DebugGC = false;
  // A collector's pause history and size classes: none is kept, so null.
  boost::json::value PauseNs, PauseEnd, BySize;
};

// What the allocator reports now.
MemStats ReadMemStats();

// The collector's pause times at the quantiles "0", "0.25", "0.5", "0.75", "1".
struct GCQuantiles {
  double Q0 = 0, Q25 = 0, Q50 = 0, Q75 = 0, Q100 = 0;
};

struct Debug {
  std::string Version;
  std::string Revision;
  MemStats Memory;
  GCQuantiles GCQuantile;
  std::int64_t GCLast = 0;
  double GCSum = 0;
  std::int64_t GCCount = 0;
  int CPUs = 0;
  int CPUThreads = 0;
  std::string RuntimeVersion;  // "runtimeVersion": compiler and C++ library
  int Tasks = 1;               // "tasks": threads running now
  bool NatsConnected = false;
  std::int64_t NatsMaxPayload = 0;
  std::vector<std::string> NatsServers;
  int NatsNumSubscriptions = 0;
  // The connection's traffic (messaging::ConnStats).
  std::uint64_t NatsInMsgs = 0;
  std::uint64_t NatsOutMsgs = 0;
  std::uint64_t NatsInBytes = 0;
  std::uint64_t NatsOutBytes = 0;
  std::uint64_t NatsReconnects = 0;
  messaging::ReplyInboxStats NatsReplySubjects;       // "natsReplySubjects": reply subjects of requests to the core
  std::chrono::system_clock::time_point StartedTime;  // RFC 3339 with nanoseconds
  std::string Uptime;                                 // whole seconds as text
  std::string DebugFetchDuration;
  log::Saved LogOutputs;
  args::FlagSettings Configuration;
  std::string Hostname;
  std::string ComponentID;
  std::string State;
  std::optional<std::chrono::system_clock::time_point> LastReceivedPing;  // null when none came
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
  static constexpr std::string_view type_name = "debuginfo.MemStats";
  static constexpr auto members = std::tuple{
      Bind("Alloc", &R::Alloc),
      Bind("TotalAlloc", &R::TotalAlloc),
      Bind("Sys", &R::Sys),
      Bind("Lookups", &R::Lookups),
      Bind("Mallocs", &R::Mallocs),
      Bind("Frees", &R::Frees),
      Bind("HeapAlloc", &R::HeapAlloc),
      Bind("HeapSys", &R::HeapSys),
      Bind("HeapIdle", &R::HeapIdle),
      Bind("HeapInuse", &R::HeapInuse),
      Bind("HeapReleased", &R::HeapReleased),
      Bind("HeapObjects", &R::HeapObjects),
      Bind("StackInuse", &R::StackInuse),
      Bind("StackSys", &R::StackSys),
      Bind("MSpanInuse", &R::MSpanInuse),
      Bind("MSpanSys", &R::MSpanSys),
      Bind("MCacheInuse", &R::MCacheInuse),
      Bind("MCacheSys", &R::MCacheSys),
      Bind("BuckHashSys", &R::BuckHashSys),
      Bind("GCSys", &R::GCSys),
      Bind("OtherSys", &R::OtherSys),
      Bind("NextGC", &R::NextGC),
      Bind("LastGC", &R::LastGC),
      Bind("PauseTotalNs", &R::PauseTotalNs),
      Bind("NumGC", &R::NumGC),
      Bind("NumForcedGC", &R::NumForcedGC),
      Bind("GCCPUFraction", &R::GCCPUFraction),
      Bind("EnableGC", &R::EnableGC),
      Bind("DebugGC", &R::DebugGC),
      Bind("PauseNs", &R::PauseNs),
      Bind("PauseEnd", &R::PauseEnd),
      Bind("BySize", &R::BySize),
  };
};

template <>
struct Record<debuginfo::GCQuantiles> {
  using R = debuginfo::GCQuantiles;
  static constexpr std::string_view type_name = "debuginfo.GCQuantiles";
  static constexpr auto members = std::tuple{
      Bind("0", &R::Q0), Bind("0.25", &R::Q25), Bind("0.5", &R::Q50), Bind("0.75", &R::Q75), Bind("1", &R::Q100),
  };
};

// The report is the only place the settings are written as JSON.
template <>
struct Record<args::FlagSetting> {
  using R = args::FlagSetting;
  static constexpr std::string_view type_name = "args.FlagSetting";
  static constexpr auto members = std::tuple{Bind("from", &R::from), Bind("value", &R::value)};
};

template <>
struct Record<debuginfo::Debug> {
  using R = debuginfo::Debug;
  static constexpr std::string_view type_name = "debuginfo.Debug";
  static constexpr auto members = std::tuple{
      Bind("version", &R::Version),
      Bind("revision", &R::Revision),
      Bind("memory", &R::Memory),
      Bind("gcQuantile", &R::GCQuantile),
      Bind("gcLast", &R::GCLast),
      Bind("gcSum", &R::GCSum),
      Bind("gcCount", &R::GCCount),
      Bind("CPUs", &R::CPUs),
      Bind("CPUThreads", &R::CPUThreads),
      Bind("runtimeVersion", &R::RuntimeVersion),
      Bind("tasks", &R::Tasks),
      Bind("natsConnected", &R::NatsConnected),
      Bind("natsMaxPayload", &R::NatsMaxPayload),
      Bind("natsServers", &R::NatsServers),
      Bind("natsNumSubscriptions", &R::NatsNumSubscriptions),
      Bind("natsInMsgs", &R::NatsInMsgs),
      Bind("natsOutMsgs", &R::NatsOutMsgs),
      Bind("natsInBytes", &R::NatsInBytes),
      Bind("natsOutBytes", &R::NatsOutBytes),
      Bind("natsReconnects", &R::NatsReconnects),
      Bind("natsReplySubjects", &R::NatsReplySubjects),
      Bind<debuginfo::RFC3339Time>("startedTime", &R::StartedTime),
      Bind("uptime", &R::Uptime),
      Bind("debugFetchDuration", &R::DebugFetchDuration),
      Bind<debuginfo::HistoryText>("logOutputs", &R::LogOutputs),
      Bind("configuration", &R::Configuration),
      Bind("hostname", &R::Hostname),
      Bind("componentId", &R::ComponentID),
      Bind("state", &R::State),
      Bind<debuginfo::RFC3339Time>("lastReceivedPing", &R::LastReceivedPing),
  };
};

}  // namespace apigw::json
