/*
 * Answers the profiling routes through a single prefix handler, Serve, which checks the method,
 * cuts the prefix off the path and picks the writer by the name that is left. Most answers are
 * built at once; the CPU profile instead suspends its coroutine while the profiler writes to a
 * temporary file, then sends that file. One process-wide flag keeps two CPU profiles from
 * overlapping. Builds without gperftools still answer the same names, with 501 for the CPU, heap
 * and growth profiles.
 */
#include "debuginfo/pprof.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "helpers/format.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

#if APIGW_HAVE_GPERFTOOLS
#include <gperftools/malloc_extension.h>
#include <gperftools/profiler.h>
#endif

namespace apigw::debuginfo {
namespace {

// Serve cuts exactly this many characters off the path, so it must stay the prefix the route is
// registered under. The closing slash also lets the relative links of the index resolve: "heap"
// leads to /debug/pprof/heap.
constexpr std::string_view kPrefix = "/debug/pprof/";

#if APIGW_HAVE_GPERFTOOLS
// tcmalloc sets up the main thread's cache, and with it its sampler, at the
// process's first allocation, before it has read TCMALLOC_SAMPLE_PARAMETER;
// such a sampler skips the thread's first 16 MiB. What the gateway keeps is
// allocated on the main thread at start, in far less, and would never show in
// the heap sample. Dropping the cache while the program's statics are set up
// makes the next allocation build one that samples from the start.
[[maybe_unused]] const bool main_thread_sampled = [] {
  MallocExtension::instance()->MarkThreadIdle();
  return true;
}();
#else
void Unavailable(http::Response& w) {
  w.SetText(501, "profiling is not available in this build (built without gperftools)\n");
}
#endif

// Reads to the end of the stream rather than asking for the size first, as files under /proc
// report a size of 0. A file that cannot be opened gives an empty string, not an error.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Cmdline(http::Response& w) {
  std::string args = ReadWhole("/proc/self/cmdline");
  // The kernel ends every argument with a NUL, the last one included; dropping that one leaves
  // NULs only between arguments.
  if (!args.empty() && args.back() == '\0') args.pop_back();
  w.SetText(200, std::move(args));
}

// Finds the nearest dynamic symbol at or below the address, so functions that are not exported may
// yield an empty name.
std::string SymbolName(std::uintptr_t addr) {
  Dl_info info{};
  // The profile names code by address; dladdr wants it as a pointer.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  if (dladdr(reinterpret_cast<void*>(addr), &info) == 0 || info.dli_sname == nullptr) return {};
  int status = 0;
  char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
  // Demangling fails for plain C names such as "main", which are then given as they stand. The
  // demangled text comes from malloc, hence the free below; freeing null is harmless.
  std::string name = status == 0 && demangled ? demangled : info.dli_sname;
  std::free(demangled);
  return name;
}

// The answer to google-pprof's symbol lookup: "0x<addr> <name>" per known address.
void Symbol(std::string_view addresses, http::Response& w) {
  // With no addresses this is the client's probe for symbol support; a number above 0 tells it
  // that lookups work.
  if (addresses.empty()) {
    w.SetText(200, "num_symbols: 1\n");
    return;
  }
  std::string out;
  while (!addresses.empty()) {
    const auto plus = addresses.find('+');
    std::string_view word = addresses.substr(0, plus);
    // For "0x1f+zz" the first pass takes "0x1f" and leaves "zz"; the second finds no plus, takes
    // "zz" and empties the rest, which ends the loop.
    addresses = plus == std::string_view::npos ? std::string_view() : addresses.substr(plus + 1);
    if (word.starts_with("0x") || word.starts_with("0X")) word.remove_prefix(2);
    std::uintptr_t addr = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), addr, 16);
    // from_chars takes no "0x" in base 16, so it was removed above. A word that is empty, too
    // large or not hexadecimal to its end is skipped without failing the others.
    if (word.empty() || ec != std::errc() || end != word.data() + word.size()) continue;
    const std::string name = SymbolName(addr);
    if (!name.empty()) out += Sprintf("%#x %s\n", static_cast<std::uint64_t>(addr), name);
  }
  w.SetText(200, std::move(out));
}

void Index(http::Response& w) {
  w.SetHeader("Content-Type", "text/html; charset=utf-8");
  w.SetBody(
      "<html>\n<head><title>/debug/pprof/</title></head>\n<body>\n/debug/pprof/<br>\n<br>\nProfiles:<br>\n<ul>\n"
      "<li><a href=\"cmdline\">cmdline</a>: the command line of this process</li>\n"
      "<li><a href=\"growth\">growth</a>: stacks at which the heap grew</li>\n"
      "<li><a href=\"heap\">heap</a>: a sample of live allocations (TCMALLOC_SAMPLE_PARAMETER)</li>\n"
      "<li><a href=\"profile?seconds=30\">profile</a>: CPU profile over ?seconds=; open it with "
      "google-pprof &lt;binary&gt; &lt;file&gt;</li>\n"
      "<li><a href=\"symbol\">symbol</a>: symbol lookup of program addresses</li>\n"
      "<li><a href=\"trace\">trace</a>: not supported (no execution tracer)</li>\n"
      "</ul>\n</body>\n</html>\n");
}

void Trace(http::Response& w) {
  w.SetText(501, "execution traces are not supported; take a CPU profile from /debug/pprof/profile instead\n");
}

#if APIGW_HAVE_GPERFTOOLS
void Attachment(http::Response& w, std::string_view name, std::string body) {
  w.SetHeader("Content-Type", "application/octet-stream");
  w.SetHeader("Content-Disposition", Sprintf("attachment; filename=\"%s\"", name));
  w.SetBody(std::move(body));
}

// The profiler is one per process: a second request waits for nothing, it is refused.
std::atomic<bool> profiling{false};

// Only the first "seconds" counts: "seconds=5&seconds=9" gives 5. A value that is not wholly a
// positive int, such as "0", "-3" or "5s", gives the default of 30.
int Seconds(const http::Request& r) {
  for (const auto& q : r.Query()) {
    if (q.key != "seconds") continue;
    int s = 0;
    const auto [end, ec] = std::from_chars(q.value.data(), q.value.data() + q.value.size(), s);
    if (ec == std::errc() && end == q.value.data() + q.value.size() && s > 0) return s;
    break;
  }
  return 30;
}
#endif

boost::asio::awaitable<void> CPUProfile(http::Request& r, http::Response& w) {
#if APIGW_HAVE_GPERFTOOLS
  const int seconds = Seconds(r);
  // Testing and setting in one atomic step lets just one of two simultaneous requests through.
  // From here on, each way out must clear the flag, or later profiles would be refused until a
  // restart.
  if (profiling.exchange(true)) {
    w.SetText(500, "Could not enable CPU profiling: cpu profiling already in use\n");
    co_return;
  }
  char path[] = "/tmp/apigw-cpu-XXXXXX";
  // mkstemp creates the file under a unique name, replacing the X's in path, which is why path is
  // a writable array. The profiler opens the file by name itself, so the descriptor is only closed
  // again.
  const int fd = mkstemp(path);
  if (fd < 0 || ProfilerStart(path) == 0) {
    if (fd >= 0) {
      close(fd);
      unlink(path);
    }
    profiling = false;
    w.SetText(500, "Could not enable CPU profiling: cannot start the profiler\n");
    co_return;
  }
  close(fd);
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(executor, std::chrono::seconds(seconds));
  // The wait suspends this coroutine without blocking its thread, so other requests go on and show
  // up in the profile. as_tuple returns a timer error as a value instead of throwing, so the
  // clean-up below still runs.
  co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  // Stopping flushes the samples to the file, so it must come before the read; the flag is
  // released last, once profiler and file are done with.
  ProfilerStop();
  std::string profile = ReadWhole(path);
  unlink(path);
  profiling = false;
  Attachment(w, "profile", std::move(profile));
#else
  (void)r;
  Unavailable(w);
  co_return;
#endif
}

// A named profile; false when there is none of that name.
bool NamedProfile(std::string_view name, http::Response& w) {
  if (name != "heap" && name != "growth") return false;
#if APIGW_HAVE_GPERFTOOLS
  std::string out;
  if (name == "heap") out = HeapSample();
  else MallocExtension::instance()->GetHeapGrowthStacks(&out);
  Attachment(w, name, std::move(out));
#else
  Unavailable(w);
#endif
  return true;
}

boost::asio::awaitable<void> Serve(http::Request& r, http::Response& w) {
  const std::string_view method = r.Method();
  // Relies on the router passing only paths that begin with the prefix; substr throws on a shorter
  // one.
  const std::string_view name = r.Path().substr(kPrefix.size());
  const bool get = method == "GET" || method == "HEAD";
  // The method is judged before the name, so a POST to an unknown profile gets 405, not 404.
  if (!get && !(method == "POST" && name == "symbol")) {
    http::Router::WriteMethodNotAllowed(w);
    co_return;
  }
  if (name.empty()) {
    Index(w);
  } else if (name == "cmdline") {
    Cmdline(w);
  } else if (name == "profile") {
    co_await CPUProfile(r, w);
  } else if (name == "symbol") {
    if (method == "POST") {
      auto read = r.ReadBody(1 << 20);  // named: g++ 12 and temporaries across co_await
      auto body = co_await std::move(read);
      // A body that could not be read, for instance one over the 1 MiB limit, counts as no
      // addresses.
      const std::string addresses = body ? *body : std::string();
      Symbol(addresses, w);
    } else {
      Symbol(r.RawQuery(), w);
    }
  } else if (name == "trace") {
    // The condition below does the work as well: NamedProfile writes the response itself when it
    // knows the name, and only a false result leads to the 404.
    Trace(w);
  } else if (!NamedProfile(name, w)) {
    w.SetText(404, "Unknown profile\n");
  }
}

}  // namespace

// The macro must be defined with a value, 0 or 1, as it is used here as an expression and not only
// in #if.
bool ProfilerAvailable() noexcept { return APIGW_HAVE_GPERFTOOLS; }

std::string HeapSample() {
  std::string out;
#if APIGW_HAVE_GPERFTOOLS
  MallocExtension::instance()->GetHeapSample(&out);
#endif
  return out;
}

void AddPprofRoutes(http::Router& router) { router.AddPrefix(kPrefix, Serve); }

}  // namespace apigw::debuginfo
