// Privilege drop and privileged reads. A process started by root never serves:
// it resolves the account named by the options `user` and `group`, opens the
// TLS certificate and key (which only root may be able to read), and runs a
// copy of itself under that account with the open files as descriptors 3, 4,
// ... and TOLMERE_CONTROLLER_FD_READ=true in its environment; then it waits
// for the copy and ends with it. The copy reads those files through ReadFile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "helpers/error.hpp"

namespace apigw::priv {

// The environment entry that tells the copy its files are on descriptors.
inline constexpr std::string_view kFDReadEnv = "TOLMERE_CONTROLLER_FD_READ";

// The user id of `user` and the group id of `group`, from the system's
// databases or else from "getent"; names only (a number is looked up as a
// name). The user's error is returned before the group is tried.
Result<std::pair<std::uint32_t, std::uint32_t>> GetUserGroup(std::string_view user, std::string_view group);

// Runs the copy of this process (same program, same arguments) as uid:gid
// with the user's supplementary groups, handing over extraFile (when not
// empty), then cert and key (when both are given) as descriptors from 3 on;
// returns once the copy has ended, with the status the supervisor ends with:
// 0 for exit status 0. SIGTERM, SIGINT and SIGHUP are passed on to the copy,
// and a copy that ends because it was asked to stop is no failure: 0 when it
// drained or met the signal's default action, 128 + the signal when a second
// request ended it at once. Otherwise an error: "exit status N" or
// "signal: <name>". A supervisor killed outright takes the copy along: it
// gets SIGTERM from the kernel.
Result<int> dropPriv(std::uint32_t uid, std::uint32_t gid, const std::string& extraFile, const std::string& cert,
                     const std::string& key);

// The whole file: from the inherited descriptor when TOLMERE_CONTROLLER_FD_READ
// is "true" (left open), otherwise from the path. Errors: "could not open
// file %s: %w", "read error: file name=%s, file descriptor=%d, error=%w".
Result<std::string> ReadFile(const std::string& path, int descriptor);

}  // namespace apigw::priv
