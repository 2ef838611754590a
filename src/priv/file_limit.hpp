// The process's limit on open descriptors. The soft limit that a login
// shell or runuser hands out (often 1,024) is far below what a server with
// thousands of connections needs; the hard limit is what the administrator
// allows. Raised at the process entry, so that a root supervisor's copy
// inherits it too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "helpers/error.hpp"

namespace apigw::priv {

struct FileLimit {
  std::uint64_t before = 0;  // the soft limit found
  std::uint64_t now = 0;     // the soft limit set
};

// Raises the soft RLIMIT_NOFILE to the hard limit (to fs.nr_open where the
// hard limit is unlimited).
Result<FileLimit> RaiseFileLimit();

// Descriptors the process holds now.
std::size_t OpenDescriptors();

// How many connections each listener may hold under the current soft limit,
// with `inUse` descriptors already open (the NATS connections, the loops,
// the logs): a quarter of the limit, at most 1,024, stays for everything
// else, and the management and profiling listeners take a quarter of that
// each, at most 256; the API listener gets the rest. Zeros (no cap) when
// the limit is unlimited.
struct DescriptorShares {
  std::size_t api = 0;
  std::size_t side = 0;
};
DescriptorShares ShareDescriptors(std::size_t inUse);

}  // namespace apigw::priv
