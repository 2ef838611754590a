/*
 * Starts a helper command without a shell, collects what it prints through a pipe, and turns errno
 * values and wait statuses into message text. RunCombined reads to end of file, then reaps the
 * child and lets ExitText decide: an empty text means success, any other text becomes the error
 * and the collected output is dropped.
 */
#include "priv/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "helpers/format.hpp"

extern char** environ;

namespace apigw::priv {

std::string ErrnoText(int err) {
  std::string s = strerror(err);
  // Only a capital followed by a non-capital is lowered, so a text that opens with an acronym
  // keeps it.
  if (s.size() > 1 && std::isupper(static_cast<unsigned char>(s[0])) && !std::isupper(static_cast<unsigned char>(s[1])))
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string ExitText(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return Sprintf("exit status %d", WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    const char* desc = strsignal(WTERMSIG(status));
    std::string name = desc ? desc : Sprintf("signal %d", WTERMSIG(status));
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return "signal: " + name;
  }
  return Sprintf("wait status %d", status);
}

Result<std::string> RunCombined(const std::vector<std::string>& argv) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child, apart from the copies that dup2 puts on
  // descriptors 1 and 2.
  if (pipe2(fds, O_CLOEXEC) != 0) return Fail(Sprintf("pipe: %s", ErrnoText(errno)));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Must come before the read loop: while the parent holds a write end, read reports no end of
  // file and the loop would hang.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    if (rc == ENOENT) return Fail(Sprintf("exec: %q: executable file not found in $PATH", argv[0]));
    return Fail(Sprintf("fork/exec %s: %s", argv[0], ErrnoText(rc)));
  }
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (const std::string ended = ExitText(status); !ended.empty()) return Fail(ended);
  return out;
}

}  // namespace apigw::priv
