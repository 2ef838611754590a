// Privilege drop and privileged reads. A process started by root never serves:
// it resolves the account named by the options `user` and `group`, opens the
// TLS certificate and key (which only root may be able to read), and runs a
// copy of itself under that account with the open files as descriptors 3, 4,
// ... and TOLMERE_CONTROLLER_FD_READ=true in its environment; then it waits
// for the copy and ends with it. The copy reads those files through ReadFile.
#pragma once

#include <cstdint>
#include <functional>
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
// 0 for exit status 0. SIGTERM and SIGINT are passed on to the copy,
// and a copy that ends because it was asked to stop is no failure: 0 when it
// drained or met the signal's default action, 128 + the signal when a second
// request ended it at once. Otherwise an error: "exit status N" or
// "signal: <name>". A supervisor killed outright takes the copy along: it
// gets SIGTERM from the kernel.
Result<int> dropPriv(std::uint32_t uid, std::uint32_t gid, const std::string& extraFile, const std::string& cert,
                     const std::string& key);

// What a copy is started with.
struct CopyPlan {
  std::uint32_t uid = 0, gid = 0;
  std::string extraFile, cert, key;
  // The addresses the copy listens on, as text: a reload keeps the sockets
  // and so cannot change them.
  std::string listeners;
};
// The options read again, for a reload.
using ReadPlan = std::function<Result<CopyPlan>()>;

// Blocks what the supervisor waits for (SIGCHLD and the stop and reload
// signals) in the calling thread: before any thread of the supervisor is
// started, or such a thread would take a copy's SIGCHLD and the copy would
// never be reaped.
void BlockSupervisorSignals();

// dropPriv with reloads: SIGHUP to the supervisor reads the options again
// (`reread`; none: the same plan), starts a new copy from the program's path
// beside the serving one and greets it with the listening sockets the first
// copy handed up (priv/handover.hpp), so that no connection is refused.
// Once the new copy says it serves, the old one gets SIGUSR2 and drains. A
// reload that fails (options that do not parse, other listening addresses,
// a copy that ends or is not ready within 60 s) changes nothing: one error
// line says why and the serving copy goes on. The supervisor ends with the
// serving copy, as above.
Result<int> dropPriv(const CopyPlan& plan, ReadPlan reread);

// The whole file: from the inherited descriptor when TOLMERE_CONTROLLER_FD_READ
// is "true" (left open), otherwise from the path. Errors: "could not open
// file %s: %w", "read error: file name=%s, file descriptor=%d, error=%w".
Result<std::string> ReadFile(const std::string& path, int descriptor);

}  // namespace apigw::priv
