/*
 * Takes the process's stop signals on one detached thread and turns them into a call of the stop
 * handler or an immediate exit. BlockStopSignals has to run before other threads start,
 * WatchStopSignals then starts the loop, and SetStopHandler arms it later. The handler, guarded by
 * mu, is the state they share.
 */
#include "priv/stop_signals.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "helpers/format.hpp"
#include "log/log.hpp"
#include "priv/handover.hpp"

namespace apigw::priv {
namespace {

std::mutex mu;
std::function<void(int)> handler;

// Who sent a signal: a process for kill() and the like, the kernel (-1) for
// a terminal's ^C or a parent's death.
int Sender(const siginfo_t& info) {
  if (info.si_code == SI_USER || info.si_code == SI_QUEUE || info.si_code == SI_TKILL) return info.si_pid;
  // No process has pid -1, so all other origins count as one and the same sender.
  return -1;
}

[[noreturn]] void EndNow(int status) {
  // _Exit runs no atexit handlers or static destructors, which could collide with threads still
  // running, so the stdio buffers are flushed by hand.
  std::fflush(nullptr);
  std::_Exit(status);
}

void Watch() {
  const sigset_t set = StopSignalSet();
  std::vector<int> senders;  // who asked to stop so far
  while (true) {
    siginfo_t info{};
    const int sig = sigwaitinfo(&set, &info);
    if (sig < 0) continue;  // EINTR
    // A reload is the supervisor's to make: it starts the next copy.
    if (sig == SIGHUP && SupervisorGreeting().supervised) {
      log::Info("SIGHUP: asking the supervisor (pid %d) to reload", getppid());
      kill(getppid(), SIGHUP);
      // The sender is not recorded, so a later SIGTERM from it still counts as its first.
      continue;
    }
    const int sender = Sender(info);
    bool again = false;
    for (int s : senders) again = again || s == sender;
    std::function<void(int)> on_stop;
    {
      std::lock_guard lock(mu);
      // Copied so that the handler runs without the lock held.
      on_stop = handler;
    }
    if (!on_stop) {
      log::InfoSync("%s before serving: ending", SignalName(sig));
      EndNow(0);
    }
    if (again) {
      log::WarningSync("%s again: ending at once, cutting what is still in flight", SignalName(sig));
      // SIGINT is 2, so a repeated ^C ends with status 130.
      EndNow(128 + sig);
    }
    const bool first = senders.empty();
    senders.push_back(sender);
    if (first) on_stop(sig);
    else log::Info("%s from another sender while draining", SignalName(sig));
  }
}

}  // namespace

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGUSR2);
  return set;
}

void BlockStopSignals() {
  const sigset_t set = StopSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WatchStopSignals() { std::thread(Watch).detach(); }

void SetStopHandler(std::function<void(int)> on_stop) {
  std::lock_guard lock(mu);
  handler = std::move(on_stop);
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGKILL: return "SIGKILL";
    case SIGUSR2: return "SIGUSR2";
    default: return Sprintf("signal %d", signal);
  }
}

}  // namespace apigw::priv
