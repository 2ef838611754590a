#include "debuginfo/report.hpp"

#include <sched.h>
#include <unistd.h>

#include <fstream>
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
  d.GCQuantile = {};  // no collector: no pauses
  d.GCSum = 0;
  d.GCCount = 0;
  d.GCLast = 0;
  d.CPUThreads = ThreadCount();
  d.CPUs = CPUCount();
  d.Tasks = d.CPUThreads;
  d.RuntimeVersion = "g++ " __VERSION__;
  d.LogOutputs = log::GetHistory();
  if (nc) {
    const messaging::ConnStats traffic = nc->Stats();
    d.NatsInMsgs = traffic.InMsgs;
    d.NatsOutMsgs = traffic.OutMsgs;
    d.NatsInBytes = traffic.InBytes;
    d.NatsOutBytes = traffic.OutBytes;
    d.NatsReconnects = traffic.Reconnects;
    d.NatsConnected = nc->IsConnected();
    d.NatsServers = nc->Servers();
    d.NatsMaxPayload = nc->MaxPayload();
    d.NatsNumSubscriptions = nc->NumSubscriptions();
    d.NatsReplySubjects = nc->ReplyStats();
  }
}

void RFC3339Time::Write(json::Writer& w, std::chrono::system_clock::time_point t) {
  std::string text;
  log::detail::AppendRFC3339Nano(text, t);
  w.String(text);
}

void RFC3339Time::Write(json::Writer& w, const std::optional<std::chrono::system_clock::time_point>& t) {
  if (t) Write(w, *t);
  else w.Null();
}

void HistoryText::Write(json::Writer& w, const log::Saved& saved) {
  std::string text;
  log::AppendHistoryJSON(text, saved);
  w.Raw(text);
}

void WriteDebugMembers(json::Writer& w, const Debug& d) { json::Codec<Debug>::WriteMembers(w, d); }

}  // namespace apigw::debuginfo
