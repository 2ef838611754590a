/*
 * Lifts the soft descriptor limit as far as the hard limit or the kernel permits, and divides what
 * is free among the listeners. ShareDescriptors asks the kernel for the soft limit afresh, so
 * shares worked out before RaiseFileLimit has run reflect the lower limit. A count such as
 * OpenDescriptors gives is what its `inUse` expects.
 */
#include "priv/file_limit.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "helpers/format.hpp"
#include "priv/process.hpp"

namespace apigw::priv {
namespace {

// Linux refuses a descriptor limit above fs.nr_open, "unlimited" included.
rlim_t NrOpen() {
  std::ifstream in("/proc/sys/fs/nr_open");
  unsigned long long n = 0;
  if (in >> n && n > 0) return static_cast<rlim_t>(n);
  // Used when the file cannot be read or holds no positive number.
  return 1u << 20;
}

}  // namespace

Result<FileLimit> RaiseFileLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return Fail(Sprintf("getrlimit: %s", ErrnoText(errno)));
  FileLimit out{.before = rl.rlim_cur, .now = rl.rlim_cur};
  const rlim_t target = rl.rlim_max == RLIM_INFINITY ? NrOpen() : rl.rlim_max;
  if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur >= target) return out;
  rl.rlim_cur = target;
  if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
    return Fail(Sprintf("setrlimit to %d: %s", static_cast<std::uint64_t>(target), ErrnoText(errno)));
  out.now = target;
  return out;
}

std::size_t OpenDescriptors() {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n > 0 ? n - 1 : 0;  // the iterator's own
}

DescriptorShares ShareDescriptors(std::size_t inUse) {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return {};
  const std::size_t limit = rl.rlim_cur;
  // With a limit of 1,024 and 20 in use: reserve 256, side 64, api 1,024 - 20 - 256 = 748.
  const std::size_t reserve = std::min<std::size_t>(1024, limit / 4);
  DescriptorShares out;
  out.side = std::max<std::size_t>(1, std::min<std::size_t>(256, reserve / 4));
  // Compared before subtracting, as the unsigned difference would wrap; the floor is 1 because 0
  // means no cap.
  out.api = limit > inUse + reserve ? limit - inUse - reserve : 1;
  return out;
}

}  // namespace apigw::priv
