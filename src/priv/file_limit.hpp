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

// How many connections the API listener may hold under the current soft
// limit: the rest (a quarter, at most 256) stays for everything else the
// process opens. Zero when the limit is unlimited.
std::size_t ConnectionBudget();

}  // namespace apigw::priv
