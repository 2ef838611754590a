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
#include <vector>

#include "args/registry.hpp"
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
};

// What the allocator reports now.
MemStats ReadMemStats();

struct Debug {
  std::string Version;
  std::string Revision;
  MemStats Memory;
  std::vector<double> GCQuantile = std::vector<double>(5, 0.0);  // "0", "0.25", "0.5", "0.75", "1"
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
  messaging::ConnStats Nats;
  messaging::ReplyInboxStats NatsReplySubjects;  // "natsReplySubjects": reply subjects of requests to the core
  std::chrono::system_clock::time_point StartedTime;
  std::string Uptime;  // whole seconds as text
  std::string DebugFetchDuration;
  log::Saved LogOutputs;
  args::FlagSettings Configuration;
  std::string Hostname;
  std::string ComponentID;
  std::string State;
  std::optional<std::chrono::system_clock::time_point> LastReceivedPing;
};

// Fills memory, collector, CPU, thread, run-time, log-history and (with a
// client) NATS members.
void ProcessDebug(Debug& d, const messaging::NatsHelper* nc);

// Writes d's members, in order, into the object w has open.
void WriteDebugMembers(json::Writer& w, const Debug& d);

}  // namespace apigw::debuginfo
