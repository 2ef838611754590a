#include "debuginfo/report.hpp"

#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <span>
#include <string>

#include "log/time_text.hpp"

#if APIGW_HAVE_GPERFTOOLS
#include <gperftools/malloc_extension.h>
#endif

namespace apigw::debuginfo {
namespace {

// "Threads:" of /proc/self/status: the threads the process has now.
int ThreadCount() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::max(1, std::atoi(line.c_str() + 8));
  }
  return 1;
}

int CPUCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

void Time(json::Writer& w, std::chrono::system_clock::time_point t) {
  std::string text;
  log::detail::AppendRFC3339Nano(text, t);
  w.String(text);
}

void WriteCounters(json::Writer& w, std::span<const std::pair<std::string_view, std::uint64_t>> counters) {
  for (const auto& [name, value] : counters) {
    w.Key(name);
    w.Uint(value);
  }
}

void WriteMemory(json::Writer& w, const MemStats& m) {
  w.BeginObject();
  const std::pair<std::string_view, std::uint64_t> counters[] = {
      {"Alloc", m.Alloc},           {"TotalAlloc", m.TotalAlloc},     {"Sys", m.Sys},
      {"Lookups", m.Lookups},       {"Mallocs", m.Mallocs},           {"Frees", m.Frees},
      {"HeapAlloc", m.HeapAlloc},   {"HeapSys", m.HeapSys},           {"HeapIdle", m.HeapIdle},
      {"HeapInuse", m.HeapInuse},   {"HeapReleased", m.HeapReleased}, {"HeapObjects", m.HeapObjects},
      {"StackInuse", m.StackInuse}, {"StackSys", m.StackSys},         {"MSpanInuse", m.MSpanInuse},
      {"MSpanSys", m.MSpanSys},     {"MCacheInuse", m.MCacheInuse},   {"MCacheSys", m.MCacheSys},
      {"BuckHashSys", m.BuckHashSys}, {"GCSys", m.GCSys},             {"OtherSys", m.OtherSys},
      {"NextGC", m.NextGC},         {"LastGC", m.LastGC},             {"PauseTotalNs", m.PauseTotalNs},
  };
  WriteCounters(w, counters);
  w.Key("NumGC");
  w.Uint(m.NumGC);
  w.Key("NumForcedGC");
  w.Uint(m.NumForcedGC);
  w.Key("GCCPUFraction");
  w.Double(m.GCCPUFraction);
  w.Key("EnableGC");
  w.Bool(m.EnableGC);
  w.Key("DebugGC");
  w.Bool(m.DebugGC);
  for (const char* name : {"PauseNs", "PauseEnd", "BySize"}) {
    w.Key(name);
    w.Null();
  }
  w.EndObject();
}

}  // namespace

MemStats ReadMemStats() {
  MemStats m;
#if APIGW_HAVE_GPERFTOOLS
  auto* ext = MallocExtension::instance();
  auto prop = [ext](const char* name) {
    std::size_t v = 0;
    return ext->GetNumericProperty(name, &v) ? static_cast<std::uint64_t>(v) : 0;
  };
  m.Alloc = m.HeapAlloc = prop("generic.current_allocated_bytes");
  m.HeapSys = prop("generic.heap_size");
  m.HeapReleased = prop("tcmalloc.pageheap_unmapped_bytes");
  m.HeapIdle = prop("tcmalloc.pageheap_free_bytes") + m.HeapReleased;
  m.HeapInuse = m.HeapSys > m.HeapIdle ? m.HeapSys - m.HeapIdle : 0;
  m.MCacheInuse = prop("tcmalloc.current_total_thread_cache_bytes");
  m.Sys = prop("generic.total_physical_bytes");
#endif
  return m;
}

void ProcessDebug(Debug& d, const messaging::NatsHelper* nc) {
  d.Memory = ReadMemStats();
  d.GCQuantile.assign(5, 0.0);  // no collector: no pauses
  d.GCSum = 0;
  d.GCCount = 0;
  d.GCLast = 0;
  d.CPUThreads = ThreadCount();
  d.CPUs = CPUCount();
  d.Tasks = d.CPUThreads;
  d.RuntimeVersion = "g++ " __VERSION__;
  d.LogOutputs = log::GetHistory();
  if (nc) {
    d.Nats = nc->Stats();
    d.NatsConnected = nc->IsConnected();
    d.NatsServers = nc->Servers();
    d.NatsMaxPayload = nc->MaxPayload();
    d.NatsNumSubscriptions = nc->NumSubscriptions();
    d.NatsReplySubjects = nc->ReplyStats();
  }
}

void WriteDebugMembers(json::Writer& w, const Debug& d) {
  w.Key("version");
  w.String(d.Version);
  w.Key("revision");
  w.String(d.Revision);
  w.Key("memory");
  WriteMemory(w, d.Memory);
  w.Key("gcQuantile");
  w.BeginObject();
  const char* quantiles[] = {"0", "0.25", "0.5", "0.75", "1"};
  for (std::size_t i = 0; i < 5; ++i) {
    w.Key(quantiles[i]);
    w.Double(i < d.GCQuantile.size() ? d.GCQuantile[i] : 0.0);
  }
  w.EndObject();
  w.Key("gcLast");
  w.Int(d.GCLast);
  w.Key("gcSum");
  w.Double(d.GCSum);
  w.Key("gcCount");
  w.Int(d.GCCount);
  w.Key("CPUs");
  w.Int(d.CPUs);
  w.Key("CPUThreads");
  w.Int(d.CPUThreads);
  w.Key("runtimeVersion");
  w.String(d.RuntimeVersion);
  w.Key("tasks");
  w.Int(d.Tasks);
  w.Key("natsConnected");
  w.Bool(d.NatsConnected);
  w.Key("natsMaxPayload");
  w.Int(d.NatsMaxPayload);
  w.Key("natsServers");
  w.BeginArray();
  for (const auto& s : d.NatsServers) w.String(s);
  w.EndArray();
  w.Key("natsNumSubscriptions");
  w.Int(d.NatsNumSubscriptions);
  const std::pair<std::string_view, std::uint64_t> counters[] = {
      {"natsInMsgs", d.Nats.InMsgs},     {"natsOutMsgs", d.Nats.OutMsgs},       {"natsInBytes", d.Nats.InBytes},
      {"natsOutBytes", d.Nats.OutBytes}, {"natsReconnects", d.Nats.Reconnects},
  };
  WriteCounters(w, counters);
  w.Key("natsReplySubjects");
  json::Codec<messaging::ReplyInboxStats>::Write(w, d.NatsReplySubjects);
  w.Key("startedTime");
  Time(w, d.StartedTime);
  w.Key("uptime");
  w.String(d.Uptime);
  w.Key("debugFetchDuration");
  w.String(d.DebugFetchDuration);
  w.Key("logOutputs");
  std::string history;
  log::AppendHistoryJSON(history, d.LogOutputs);
  w.Raw(history);
  w.Key("configuration");
  w.BeginObject();
  for (const auto& [name, setting] : d.Configuration) {
    w.Key(name);
    w.BeginObject();
    w.Key("from");
    w.String(setting.from);
    w.Key("value");
    w.String(setting.value);
    w.EndObject();
  }
  w.EndObject();
  w.Key("hostname");
  w.String(d.Hostname);
  w.Key("componentId");
  w.String(d.ComponentID);
  w.Key("state");
  w.String(d.State);
  w.Key("lastReceivedPing");
  if (d.LastReceivedPing) Time(w, *d.LastReceivedPing);
  else w.Null();
}

}  // namespace apigw::debuginfo
