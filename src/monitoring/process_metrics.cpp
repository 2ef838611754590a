/*
 * Turns figures from /proc, sysconf and getrlimit into metric families, read afresh on each call
 * with no state kept between calls. AppendProcessMetrics drives the helpers, which return an empty
 * optional when a source cannot be read or parsed. That drops only the families that depend on the
 * figure, and the rest are still appended.
 */
#include "monitoring/process_metrics.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace apigw::monitoring {
namespace {

// Reads to the end of the stream instead of asking for a size first, because files in /proc
// commonly report a size of 0.
std::optional<std::string> ReadSmallFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Field n (1-based, as proc(5) counts them) of /proc/self/stat; the command
// name (field 2) may hold spaces and parentheses, so counting starts after
// its last ')'.
std::optional<std::uint64_t> StatField(std::string_view stat, int n) {
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos || n < 3) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  // Field 3 is the first after the name: in "12 (a b) S 1", field 3 is "S" and field 4 is "1".
  for (int field = 3;; ++field) {
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const auto end = rest.find(' ');
    const std::string_view text = rest.substr(0, end);
    if (field == n) {
      std::uint64_t v = 0;
      const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      // The whole token must be an unsigned number, so a negative value or the state letter gives
      // nothing.
      if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
      return v;
    }
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end);
  }
}

// Boot time in seconds since the epoch ("btime" of /proc/stat).
std::optional<std::uint64_t> BootTime() {
  auto stat = ReadSmallFile("/proc/stat");
  if (!stat) return std::nullopt;
  const std::string_view text = *stat;
  // The leading newline ties the match to the start of a line; the 7 below is the length of this
  // search text.
  const auto at = text.find("\nbtime ");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view num = text.substr(at + 7);
  std::uint64_t v = 0;
  // Parsing stops at the end of the number; more lines may follow, so the end position is not
  // checked here.
  const auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
  if (ec != std::errc()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  std::uint64_t n = 0;
  while (const dirent* e = readdir(dir)) {
    // Skips the "." and ".." entries; the others are named by descriptor number.
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n > 0 ? n - 1 : 0;  // less the directory's own descriptor
}

}  // namespace

// The value must go into the member that matches type; a type other than Counter or Gauge is
// stored as untyped.
prometheus::MetricFamily OneSample(std::string name, std::string help, prometheus::MetricType type, double value) {
  prometheus::MetricFamily f{std::move(name), std::move(help), type, {}};
  prometheus::ClientMetric m;
  if (type == prometheus::MetricType::Counter) m.counter.value = value;
  else if (type == prometheus::MetricType::Gauge) m.gauge.value = value;
  else m.untyped.value = value;
  f.metric.push_back(std::move(m));
  return f;
}

void AppendProcessMetrics(std::vector<prometheus::MetricFamily>& out) {
  using prometheus::MetricType;
  // sysconf gives -1 on failure, hence the ticks > 0 test below before anything is divided by it.
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  if (auto stat = ReadSmallFile("/proc/self/stat"); stat && ticks > 0) {
    // CPU times are in clock ticks: 250 user and 50 system ticks at 100 per second make 3 seconds.
    // Both are needed, as one alone would understate the total.
    const auto utime = StatField(*stat, 14), stime = StatField(*stat, 15);
    if (utime && stime)
      out.push_back(OneSample("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
                              MetricType::Counter, static_cast<double>(*utime + *stime) / ticks));
    if (auto vsize = StatField(*stat, 23))
      out.push_back(OneSample("process_virtual_memory_bytes", "Virtual memory size in bytes.", MetricType::Gauge,
                              static_cast<double>(*vsize)));
    // This field counts pages, unlike the virtual size, which is in bytes: 1000 pages of 4096
    // bytes give 4096000.
    if (auto rss = StatField(*stat, 24))
      out.push_back(OneSample("process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::Gauge,
                              static_cast<double>(*rss) * page));
    // The start is in ticks since boot, so boot time is added: 1700000000 plus 12345 ticks at 100
    // per second gives 1700000123.45.
    const auto started = StatField(*stat, 22);
    const auto boot = BootTime();
    if (started && boot)
      out.push_back(OneSample("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
                              MetricType::Gauge, static_cast<double>(*boot) + static_cast<double>(*started) / ticks));
  }
  if (auto fds = OpenDescriptors())
    out.push_back(OneSample("process_open_fds", "Number of open file descriptors.", MetricType::Gauge,
                            static_cast<double>(*fds)));
  // This is the soft limit; when it is unlimited there is no real number to report, and the family
  // is left out.
  if (rlimit lim{}; getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
    out.push_back(OneSample("process_max_fds", "Maximum number of open file descriptors.", MetricType::Gauge,
                            static_cast<double>(lim.rlim_cur)));
}

}  // namespace apigw::monitoring
