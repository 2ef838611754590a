// Starting a child process for a test: standard input from /dev/null,
// standard output and error into the given files ("/dev/null" drops them).
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace apigw::testing {

// env: exactly these variables, or the test's own environment when absent.
// as_id: run as this user and group id (the caller being root), output files
// opened before the switch. Returns the child's pid, or -1 when it could not
// be started.
pid_t Spawn(const std::string& binary, const std::vector<std::string>& args,
            const std::optional<std::map<std::string, std::string>>& env, const std::string& out_path,
            const std::string& err_path, std::optional<uid_t> as_id = std::nullopt);

}  // namespace apigw::testing
