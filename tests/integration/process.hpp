// Runs the gateway binary as a child process with its own arguments and
// environment, capturing standard output and standard error.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace apigw::testing {

// Who runs the gateway when the tests run as root: the account "nobody" (a
// root start would make the gateway a supervisor), or root on purpose.
enum class As { kUnprivileged, kRoot };

// The whole file; empty when it cannot be read (a /proc entry of a process gone).
std::string ReadText(const std::string& path);

struct ProcessResult {
  int exitStatus = -1;  // -1 when it did not end in time (it is killed then)
  std::string out, err;
};

// Starts binary with args and exactly the given environment, waits at most
// `limit` for it to end.
ProcessResult RunProcess(const std::string& binary, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         std::chrono::milliseconds limit = std::chrono::seconds(20), As as = As::kUnprivileged);

// A child that keeps running while the test talks to it; its output is
// collected into files and can be read at any time.
class Background {
 public:
  Background(const std::string& binary, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, As as = As::kUnprivileged);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  std::string Out() const;
  std::string Err() const;
  bool Running();
  // Waits until the standard output holds `text`, at most `limit`.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit);
  // SIGTERM, then SIGKILL after a bound; returns the exit status or -signal.
  int Stop();
  int Pid() const { return pid_; }

 private:
  int pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  std::string outPath_, errPath_;
};

}  // namespace apigw::testing
