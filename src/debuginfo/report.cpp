/*
 * Collects the process's own figures from the allocator, /proc, the scheduler and the NATS client
 * into a Debug record, and writes the parts of it that need a special JSON form. ProcessDebug does
 * the collecting and leaves members such as version, uptime and state to its caller;
 * WriteDebugMembers then writes the whole record.
 */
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
    // For "Threads:\t12", atoi starts after the 8 characters of the label, skips the tab and gives
    // 12.
    if (line.rfind("Threads:", 0) == 0) return std::max(1, std::atoi(line.c_str() + 8));
  }
  return 1;
}

}  // namespace

int CPUCount() {
  cpu_set_t set;
  // Fails where the kernel's mask is larger than cpu_set_t; the count of online CPUs then stands
  // in, at least 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

MemStats ReadMemStats() {
  MemStats m;
#if APIGW_HAVE_GPERFTOOLS
  auto* ext = MallocExtension::instance();
  auto prop = [ext](const char* name) {
    std::size_t v = 0;
    // A property this tcmalloc does not know reads as 0.
    return ext->GetNumericProperty(name, &v) ? static_cast<std::uint64_t>(v) : 0;
  };
  m.alloc = m.heapAlloc = prop("generic.current_allocated_bytes");
  m.heapSys = prop("generic.heap_size");
  m.heapReleased = prop("tcmalloc.pageheap_unmapped_bytes");
  // Released pages still count in the heap size, so they belong to idle: size 100, free 20 and
  // released 30 give idle 50 and in use 50.
  m.heapIdle = prop("tcmalloc.pageheap_free_bytes") + m.heapReleased;
  // The properties are read one after another while other threads allocate, so idle can exceed the
  // size; the test keeps the unsigned difference from wrapping.
  m.heapInuse = m.heapSys > m.heapIdle ? m.heapSys - m.heapIdle : 0;
  m.mCacheInuse = prop("tcmalloc.current_total_thread_cache_bytes");
  m.sys = prop("generic.total_physical_bytes");
#endif
  return m;
}

void ProcessDebug(Debug& d, const messaging::NatsHelper* nc) {
  d.memory = ReadMemStats();
  d.gcQuantile = {};  // no collector: no pauses
  d.gcSum = 0;
  d.gcCount = 0;
  d.gcLast = 0;
  d.cpuThreads = ThreadCount();
  d.cpus = CPUCount();
  d.tasks = d.cpuThreads;
  d.runtimeVersion = "g++ " __VERSION__;
  d.logOutputs = log::GetHistory();
  // Without a client the NATS members keep the values d came with.
  if (nc) {
    const messaging::ConnStats traffic = nc->Stats();
    d.natsInMsgs = traffic.inMsgs;
    d.natsOutMsgs = traffic.outMsgs;
    d.natsInBytes = traffic.inBytes;
    d.natsOutBytes = traffic.outBytes;
    d.natsReconnects = traffic.reconnects;
    d.natsConnected = nc->IsConnected();
    d.natsServers = nc->Servers();
    d.natsMaxPayload = nc->MaxPayload();
    d.natsNumSubscriptions = nc->NumSubscriptions();
    d.natsReplySubjects = nc->ReplyStats();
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
  // Raw text goes in unquoted, so it must already be a complete JSON value.
  w.Raw(text);
}

void WriteDebugMembers(json::Writer& w, const Debug& d) { json::Codec<Debug>::WriteMembers(w, d); }

}  // namespace apigw::debuginfo
