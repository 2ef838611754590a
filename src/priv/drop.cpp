// The root supervisor's half: start the unprivileged copy and wait for it;
// on SIGHUP start a new copy beside it, hand it the listening sockets, and
// let the old one drain once the new one serves.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "helpers/duration.hpp"
#include "helpers/format.hpp"
#include "log/log.hpp"
#include "priv/handover.hpp"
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

// What the supervisor waits for: the stop signals it passes on, SIGHUP (a
// reload) and SIGCHLD (a copy ended).
sigset_t SupervisorSignals() {
  sigset_t set = StopSignalSet();
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGCHLD);
  return set;
}

bool Passed(int sig) { return sig == SIGTERM || sig == SIGINT || sig == SIGHUP; }

bool IsListenerName(std::string_view name) { return name == "api" || name == "management" || name == "pprof"; }

// A new copy has this long to say it serves before a reload is given up.
constexpr auto kReadyBound = std::chrono::seconds(60);

struct Copy {
  pid_t pid = -1;
  int channel = -1;                                  // the supervisor's end
  std::chrono::steady_clock::time_point deadline{};  // to be ready by (a pending copy)
  bool givenUp = false;                              // a pending copy killed, to be reaped
};

struct Launch {
  std::vector<std::string> args;
  std::string program;  // as found at the supervisor's start: a replaced binary is found by its path
};

// Starts one copy under `plan` with its channel as descriptor 9, greets it
// with the listening sockets held and the reload count, and returns it.
Result<Copy> StartCopy(const Launch& launch, const CopyPlan& plan, const sigset_t& before,
                       const std::map<std::string, int, std::less<>>& listeners, std::uint64_t reloads) {
  if (plan.uid == 0) return Fail("cannot use root(0) as user");
  log::DebugSync("Dropping privileges to user, group: %d %d", plan.uid, plan.gid);
  auto groups = Memberships(plan.uid);
  if (!groups) return Fail(groups.error());

  std::vector<std::string> files;
  if (!plan.extraFile.empty()) files.push_back(plan.extraFile);
  if (!plan.cert.empty() && !plan.key.empty()) {
    files.push_back(plan.cert);
    files.push_back(plan.key);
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
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    CloseAll(parked);
    return Fail(Sprintf("socketpair: %s", ErrnoText(errno)));
  }
  const int child_channel = fcntl(pair[1], F_DUPFD_CLOEXEC, kParkedFD);
  close(pair[1]);

  std::vector<std::string> args = launch.args;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char** const child_env = files.empty() ? environ : envp.data();

  // The child reports a failure before exec through this pipe (closed by a
  // successful exec), so that a copy that never started is an error here.
  int report[2];
  if (child_channel < 0 || pipe2(report, O_CLOEXEC) != 0) {
    CloseAll(parked);
    close(pair[0]);
    if (child_channel >= 0) close(child_channel);
    return Fail(Sprintf("pipe: %s", ErrnoText(errno)));
  }
  const pid_t parent = getpid();
  const std::string& program = launch.program;
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    // The copy gets the mask main set (the stop signals stay blocked for its
    // own watcher to take), not the supervisor's.
    sigprocmask(SIG_SETMASK, &before, nullptr);
    int err = 0;
    if (setgroups(groups->size(), groups->data()) != 0 || setgid(plan.gid) != 0 || setuid(plan.uid) != 0) err = errno;
    // A supervisor killed outright cannot pass anything on: the kernel asks
    // the copy to stop instead. Set after the change of credentials, which
    // clears it, and checked against a supervisor already gone.
    if (!err && prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) err = errno;
    if (!err && getppid() != parent) _exit(0);
    for (std::size_t i = 0; !err && i < parked.size(); ++i) {
      if (dup2(parked[i], 3 + static_cast<int>(i)) < 0) err = errno;
    }
    if (!err && dup2(child_channel, kChannelFD) < 0) err = errno;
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
  close(child_channel);
  CloseAll(parked);  // the copy holds its own duplicates now
  if (pid < 0) {
    close(report[0]);
    close(pair[0]);
    return Fail(Sprintf("fork/exec %s: %s", launch.args[0], ErrnoText(fork_errno)));
  }
  int child_err = 0;
  ssize_t n;
  while ((n = read(report[0], &child_err, sizeof child_err)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_err)) {
    close(pair[0]);
    int ignored;
    waitpid(pid, &ignored, 0);
    return Fail(Sprintf("fork/exec %s: %s", launch.args[0], ErrnoText(child_err)));
  }
  SendMessage(pair[0], Sprintf("reloads %d", reloads));
  for (const auto& [name, fd] : listeners) SendMessage(pair[0], "listen " + name, fd);
  SendMessage(pair[0], "end");
  return Copy{pid, pair[0], std::chrono::steady_clock::now() + kReadyBound};
}

// The supervisor's state between its copies.
class Supervisor {
 public:
  Supervisor(Launch launch, CopyPlan plan, ReadPlan reread, sigset_t before)
      : launch_(std::move(launch)), plan_(std::move(plan)), reread_(std::move(reread)), before_(before) {}
  ~Supervisor() {
    for (auto& [name, fd] : listeners_) close(fd);
    for (Copy* c : {&current_, &pending_})
      if (c->channel >= 0) close(c->channel);
  }

  Result<int> Run();

 private:
  // Reads what a copy sent; false at its channel's end.
  bool Read(Copy& c);
  void BeginReload();
  void GiveUpReload(const std::string& why);
  // A child ended; true when it was the serving copy.
  bool Reaped(pid_t pid, int status);

  Launch launch_;
  CopyPlan plan_;
  ReadPlan reread_;
  const sigset_t before_;
  Copy current_, pending_;
  std::map<std::string, int, std::less<>> listeners_;  // handed up by a copy
  std::uint64_t reloads_ = 0;
  int passed_ = 0;  // the last stop signal passed on
  int status_ = 0;  // the serving copy's wait status, once it ended
};

bool Supervisor::Read(Copy& c) {
  auto m = ReceiveMessage(c.channel);
  if (!m) {
    close(c.channel);
    c.channel = -1;
    return false;
  }
  // The copy is unprivileged: of what it hands up, only a socket for one
  // of the listeners is kept (and only passed on, never used here).
  if (const std::string name = m->text.substr(std::min<std::size_t>(7, m->text.size()));
      m->text.starts_with("listen ") && m->fd >= 0 && IsListenerName(name)) {
    if (auto it = listeners_.find(name); it != listeners_.end()) close(it->second);
    listeners_[name] = m->fd;
    return true;
  }
  if (m->fd >= 0) close(m->fd);
  if (m->text == "ready" && &c == &pending_ && pending_.pid > 0) {
    // The new copy serves: the one it replaces finishes what it holds.
    log::InfoSync("reload: copy %d serves; copy %d finishes its requests and ends", pending_.pid, current_.pid);
    kill(current_.pid, SIGUSR2);
    if (current_.channel >= 0) close(current_.channel);
    current_ = pending_;
    pending_ = Copy{};
    ++reloads_;
  }
  return true;
}

void Supervisor::BeginReload() {
  if (pending_.pid > 0) {
    log::WarningSync("SIGHUP: a reload is already under way (copy %d)", pending_.pid);
    return;
  }
  auto plan = reread_ ? reread_() : Result<CopyPlan>(plan_);
  if (!plan) {
    log::ErrorSync("reload failed: %v; copy %d serves on", plan.error(), current_.pid);
    return;
  }
  if (plan->listeners != plan_.listeners) {
    log::ErrorSync(
        "reload failed: the listening addresses changed (%s, was %s), which takes a restart; copy %d serves on",
        plan->listeners, plan_.listeners, current_.pid);
    return;
  }
  auto started = StartCopy(launch_, *plan, before_, listeners_, reloads_ + 1);
  if (!started) {
    log::ErrorSync("reload failed: %v; copy %d serves on", started.error(), current_.pid);
    return;
  }
  log::InfoSync("SIGHUP: reloading; copy %d starts beside copy %d", started->pid, current_.pid);
  plan_ = std::move(*plan);
  pending_ = *started;
}

void Supervisor::GiveUpReload(const std::string& why) {
  log::ErrorSync("reload failed: the new copy %s; copy %d serves on", why, current_.pid);
  kill(pending_.pid, SIGKILL);
  if (pending_.channel >= 0) close(pending_.channel);
  pending_.channel = -1;
  pending_.givenUp = true;  // reaped with its SIGCHLD
}

bool Supervisor::Reaped(pid_t pid, int status) {
  if (pid == current_.pid) {
    status_ = status;
    return true;
  }
  if (pid == pending_.pid) {
    if (!pending_.givenUp) GiveUpReload("ended before it served (" + ExitText(status) + ")");
    pending_ = Copy{};
    return false;
  }
  log::DebugSync("copy %d ended (%s)", pid, ExitText(status));
  return false;
}

Result<int> Supervisor::Run() {
  const sigset_t set = SupervisorSignals();
  const int sigfd = signalfd(-1, &set, SFD_CLOEXEC);
  if (sigfd < 0) return Fail(Sprintf("signalfd: %s", ErrnoText(errno)));
  auto first = StartCopy(launch_, plan_, before_, listeners_, 0);
  if (!first) {
    close(sigfd);
    return Fail(first.error());
  }
  current_ = *first;
  while (true) {
    std::array<pollfd, 3> p{};
    p[0] = {sigfd, POLLIN, 0};
    p[1] = {current_.channel, POLLIN, 0};
    p[2] = {pending_.channel, POLLIN, 0};
    int timeout = 1000;  // a bound, should a SIGCHLD go astray
    const bool waiting = pending_.pid > 0 && !pending_.givenUp;
    if (waiting) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(pending_.deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1000));
    }
    if (poll(p.data(), p.size(), timeout) < 0 && errno != EINTR) break;
    if (p[1].revents != 0 && current_.channel >= 0) Read(current_);
    // A pending copy whose channel ends is given up when it ends or at its deadline.
    if (p[2].revents != 0 && pending_.channel >= 0) Read(pending_);
    if (pending_.pid > 0 && !pending_.givenUp && std::chrono::steady_clock::now() >= pending_.deadline)
      GiveUpReload(Sprintf("was not ready within %v", Duration(kReadyBound)));
    if (p[0].revents != 0) {
      signalfd_siginfo info{};
      if (read(sigfd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        const int sig = static_cast<int>(info.ssi_signo);
        if (sig == SIGHUP) {
          BeginReload();
        } else if (sig == SIGTERM || sig == SIGINT) {
          log::DebugSync("passing %s on to the copy (pid %d)", SignalName(sig), current_.pid);
          // A stop: once the copy closes its listeners the ports refuse
          // connections instead of queueing them for no one.
          for (auto& [name, fd] : listeners_) close(fd);
          listeners_.clear();
          kill(current_.pid, sig);
          if (pending_.pid > 0 && !pending_.givenUp) {
            kill(pending_.pid, SIGKILL);
            pending_.givenUp = true;
          }
          passed_ = sig;
        }
      }
    }
    bool ended = false;
    int status = 0;
    for (pid_t w; (w = waitpid(-1, &status, WNOHANG)) > 0;) ended = Reaped(w, status) || ended;
    if (ended) break;
  }
  close(sigfd);
  if (pending_.pid > 0 && !pending_.givenUp) kill(pending_.pid, SIGKILL);
  if (passed_ != 0) {
    // Asked to stop, the copy drains and ends with 0, ends at once with
    // 128 + the signal when asked twice, or meets a signal's default action:
    // each a stop that was asked for, not a failure.
    if (WIFSIGNALED(status_) && Passed(WTERMSIG(status_))) return 0;
    if (WIFEXITED(status_) && WEXITSTATUS(status_) > 128 && Passed(WEXITSTATUS(status_) - 128))
      return WEXITSTATUS(status_);
  }
  if (const std::string ended = ExitText(status_); !ended.empty()) return Fail(ended);
  return 0;
}

}  // namespace

void BlockSupervisorSignals() {
  const sigset_t set = SupervisorSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Result<int> dropPriv(const CopyPlan& plan, ReadPlan reread) {
  Launch launch{OwnArguments(), {}};
  if (launch.args.empty()) return Fail("cannot read the command line of this process");
  char path[4096];
  const ssize_t len = readlink("/proc/self/exe", path, sizeof path - 1);
  if (len > 0) launch.program.assign(path, static_cast<std::size_t>(len));
  // Blocked from before the first fork, so that a signal meant for the copy
  // is never lost to the default action in between: the loop takes them.
  const sigset_t supervised = SupervisorSignals();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &supervised, &before);
  sigdelset(&before, SIGCHLD);  // blocked early by BlockSupervisorSignals, not the copy's business
  Supervisor supervisor(std::move(launch), plan, std::move(reread), before);
  auto ended = supervisor.Run();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return ended;
}

Result<int> dropPriv(std::uint32_t uid, std::uint32_t gid, const std::string& extraFile, const std::string& cert,
                     const std::string& key) {
  return dropPriv(CopyPlan{uid, gid, extraFile, cert, key, {}}, {});
}

}  // namespace apigw::priv
