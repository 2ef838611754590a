// The root supervisor's half: start the unprivileged copy and wait for it.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "helpers/format.hpp"
#include "log/log.hpp"
#include "priv/priv.hpp"
#include "priv/process.hpp"
#include "priv/stop_signals.hpp"

extern char** environ;

namespace apigw::priv {
namespace {

// Handed-over files are moved up to here first, so that placing them on 3, 4,
// ... in the child can never overwrite one not placed yet.
constexpr int kParkedFD = 64;

std::vector<std::string> OwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  const std::string all = ss.str();
  std::vector<std::string> args;
  for (std::size_t at = 0; at < all.size();) {
    const auto nul = all.find('\0', at);
    args.push_back(all.substr(at, nul - at));
    if (nul == std::string::npos) break;
    at = nul + 1;
  }
  return args;
}

// The copy's supplementary groups: every group the account is a member of.
Result<std::vector<gid_t>> Memberships(std::uint32_t uid) {
  std::vector<char> buf(16384);
  passwd pw{}, *found = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr)
    return Fail(Sprintf("failed to lookup user of uid %v", uid));
  int n = 32;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  // The account's own memberships, built from its primary group whatever
  // group the copy runs as.
  while (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) {
    if (n <= static_cast<int>(groups.size())) return Fail(Sprintf("failed to lookup groups for user with uid %v", uid));
    groups.resize(static_cast<std::size_t>(n));
  }
  groups.resize(static_cast<std::size_t>(n));
  return groups;
}

void CloseAll(const std::vector<int>& fds) {
  for (int fd : fds) close(fd);
}

// What the supervisor passes on to its copy; SIGCHLD wakes it when the copy ends.
sigset_t SupervisorSignals() {
  sigset_t set = StopSignalSet();
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGCHLD);
  return set;
}

bool Passed(int sig) { return sig == SIGTERM || sig == SIGINT || sig == SIGHUP; }

// Waits for the copy, passing the stop signals on; the copy's wait status,
// and the last signal passed on (0: none).
std::pair<int, int> Supervise(pid_t pid, const sigset_t& set) {
  int passed = 0;
  while (true) {
    int status = 0;
    const pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) return {status, passed};
    siginfo_t info{};
    const timespec tick{1, 0};  // a bound, should a SIGCHLD go astray
    const int sig = sigtimedwait(&set, &info, &tick);
    if (Passed(sig)) {
      log::Debug("passing %s on to the copy (pid %d)", SignalName(sig), pid);
      kill(pid, sig);
      passed = sig;
    }
  }
}

}  // namespace

Result<int> dropPriv(std::uint32_t uid, std::uint32_t gid, const std::string& extraFile, const std::string& cert,
                     const std::string& key) {
  if (uid == 0) return Fail("cannot use root(0) as user");
  log::Debug("Dropping privileges to user, group: %d %d", uid, gid);

  std::vector<std::string> args = OwnArguments();
  if (args.empty()) return Fail("cannot read the command line of this process");
  auto groups = Memberships(uid);
  if (!groups) return Fail(groups.error());

  std::vector<std::string> files;
  if (!extraFile.empty()) files.push_back(extraFile);
  if (!cert.empty() && !key.empty()) {
    files.push_back(cert);
    files.push_back(key);
  }
  std::vector<std::string> env_s;
  std::vector<char*> envp;
  if (!files.empty()) {
    env_s.push_back(Sprintf("%s=%s", kFDReadEnv, "true"));
    // An inherited marker of another value would be found first: replace it.
    const std::string name = std::string(kFDReadEnv) + "=";
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with(name)) envp.push_back(*e);
    envp.push_back(env_s.back().data());
  }
  envp.push_back(nullptr);

  std::vector<int> parked;
  for (const auto& path : files) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      const Error err(Sprintf("open %s: %s", path, ErrnoText(errno)));
      log::ErrorSync("Failed to open file: %s (%v)", path, err);
      CloseAll(parked);
      return Fail(err);
    }
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, kParkedFD);
    close(fd);
    if (high < 0) {
      CloseAll(parked);
      return Fail(Sprintf("open %s: %s", path, ErrnoText(errno)));
    }
    parked.push_back(high);
  }

  char path[4096];
  const ssize_t len = readlink("/proc/self/exe", path, sizeof path - 1);
  const std::string program = len > 0 ? std::string(path, static_cast<std::size_t>(len)) : std::string();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char** const child_env = files.empty() ? environ : envp.data();

  // The child reports a failure before exec through this pipe (closed by a
  // successful exec), so that a copy that never started is an error here.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    CloseAll(parked);
    return Fail(Sprintf("pipe: %s", ErrnoText(errno)));
  }
  // Blocked from before the fork, so that a signal meant for the copy is
  // never lost to the default action in between: the wait below takes them.
  const sigset_t supervised = SupervisorSignals();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &supervised, &before);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    // The copy gets the mask main set (the stop signals stay blocked for its
    // own watcher to take), not the supervisor's.
    sigprocmask(SIG_SETMASK, &before, nullptr);
    int err = 0;
    if (setgroups(groups->size(), groups->data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0) err = errno;
    // A supervisor killed outright cannot pass anything on: the kernel asks
    // the copy to stop instead. Set after the change of credentials, which
    // clears it, and checked against a supervisor already gone.
    if (!err && prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) err = errno;
    if (!err && getppid() != parent) _exit(0);
    for (std::size_t i = 0; !err && i < parked.size(); ++i) {
      if (dup2(parked[i], 3 + static_cast<int>(i)) < 0) err = errno;
    }
    // By its path, so the copy is named like the program; through /proc when
    // the account may not reach that path.
    if (!err && !program.empty()) execve(program.c_str(), argv.data(), child_env);
    if (!err) execve("/proc/self/exe", argv.data(), child_env);
    if (!err) err = errno;
    (void)!write(report[1], &err, sizeof err);
    _exit(127);
  }
  const int fork_errno = errno;
  close(report[1]);
  CloseAll(parked);  // the copy holds its own duplicates now
  if (pid < 0) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    close(report[0]);
    return Fail(Sprintf("fork/exec %s: %s", args[0], ErrnoText(fork_errno)));
  }
  int child_err = 0;
  ssize_t n;
  while ((n = read(report[0], &child_err, sizeof child_err)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  const auto [status, passed] = Supervise(pid, supervised);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (n == static_cast<ssize_t>(sizeof child_err)) return Fail(Sprintf("fork/exec %s: %s", args[0], ErrnoText(child_err)));
  if (passed != 0) {
    // Asked to stop, the copy drains and ends with 0, ends at once with
    // 128 + the signal when asked twice, or meets a signal's default action
    // (SIGHUP): each a stop that was asked for, not a failure.
    if (WIFSIGNALED(status) && Passed(WTERMSIG(status))) return 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) > 128 && Passed(WEXITSTATUS(status) - 128))
      return WEXITSTATUS(status);
  }
  if (const std::string ended = ExitText(status); !ended.empty()) return Fail(ended);
  return 0;
}

}  // namespace apigw::priv
