// Child processes for the privilege drop: running a helper command, and the
// text of how a child ended.
#pragma once

#include <string>
#include <vector>

#include "helpers/error.hpp"

namespace apigw::priv {

// Runs argv[0] (looked up in PATH) and returns its standard output and error
// together; an error when it cannot start ("exec: \"x\": executable file not
// found in $PATH") or ends other than with status 0 ("exit status 2").
Result<std::string> RunCombined(const std::vector<std::string>& argv);

// strerror's text the way error messages here read: lower-case start
// ("no such file or directory").
std::string ErrnoText(int err);

// "exit status N" or "signal: <name>" for a wait status other than success;
// empty for exit status 0.
std::string ExitText(int wait_status);

}  // namespace apigw::priv
