#include "support/spawn.hpp"

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace apigw::testing {

pid_t Spawn(const std::string& binary, const std::vector<std::string>& args,
            const std::optional<std::map<std::string, std::string>>& env, const std::string& out_path,
            const std::string& err_path, std::optional<uid_t> as_id) {
  std::vector<std::string> argv_s{binary};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  std::vector<char*> envp;
  if (env) {
    for (const auto& [k, v] : *env) env_s.push_back(std::string(k).append("=").append(v));
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
  }

  char** const child_env = env ? envp.data() : environ;
  if (as_id) {
    // posix_spawn cannot change credentials: fork, switch, exec.
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    if (setgroups(0, nullptr) != 0 || setgid(*as_id) != 0 || setuid(*as_id) != 0) _exit(127);
    execve(binary.c_str(), argv.data(), child_env);
    _exit(127);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), child_env);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace apigw::testing
