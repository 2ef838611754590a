/*
 * Turns a child process into an exit number and two text files, in two ways: RunProcess blocks
 * until the child ends, while a Background object holds on to it and is asked about it later. Both
 * create their temporary files first, go through Start, poll waitpid without blocking and
 * translate the wait status with Decode. A child can be reaped just once, so Background notes it
 * in reaped_ and status_, which Running and Stop share. Its files stay until the destructor, so
 * output can still be read after the child has ended.
 */
#include "integration/process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/spawn.hpp"

namespace apigw::testing {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

// A fresh file of our own; the caller removes it.
std::string TempPath(const char* tag) {
  // mkstemp overwrites the six X characters in place, so the string must be writable and holds the
  // real name afterwards.
  std::string templ = std::string("/tmp/apigw-test-") + tag + "-XXXXXX";
  const int fd = mkstemp(templ.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  return templ;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

constexpr uid_t kNobody = 65534;  // "nobody" and "nogroup"

int Start(const std::string& binary, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env, const std::string& out_path, const std::string& err_path,
          As as) {
  // Changing account takes root: under an ordinary user the child keeps that user even for
  // kUnprivileged.
  const bool drop = geteuid() == 0 && as == As::kUnprivileged;
  const pid_t pid = Spawn(binary, args, env, out_path, err_path, drop ? std::optional<uid_t>(kNobody) : std::nullopt);
  if (pid < 0) throw std::runtime_error("posix_spawn " + binary + " failed");
  return pid;
}

int Decode(int status) {
  // An exit with 3 gives 3, a death by SIGKILL gives -9.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

}  // namespace

ProcessResult RunProcess(const std::string& binary, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, std::chrono::milliseconds limit, As as) {
  const std::string out_path = TempPath("out"), err_path = TempPath("err");
  const int pid = Start(binary, args, env, out_path, err_path, as);
  ProcessResult r;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (true) {
    const int w = waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      r.exitStatus = Decode(status);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Blocks until the killed child is reaped, which leaves no zombie; its status gives way to
      // -1.
      waitpid(pid, &status, 0);
      r.exitStatus = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.out = ReadAll(out_path);
  r.err = ReadAll(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return r;
}

Background::Background(const std::string& binary, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, As as)
    : outPath_(TempPath("out")), errPath_(TempPath("err")) {
  pid_ = Start(binary, args, env, outPath_, errPath_, as);
}

Background::~Background() {
  Stop();
  std::remove(outPath_.c_str());
  std::remove(errPath_.c_str());
}

std::string Background::Out() const { return ReadAll(outPath_); }
std::string Background::Err() const { return ReadAll(errPath_); }

bool Background::Running() {
  if (reaped_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    status_ = Decode(status);
    return false;
  }
  return true;
}

bool Background::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Out().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look, so that text arriving during the final sleep still counts, as it does with a
  // limit of zero.
  return Out().find(text) != std::string::npos;
}

int Background::Stop() {
  // Running may reap the child itself. A later call, such as the destructor's after an explicit
  // Stop, returns the stored status and sends no signal to a pid the system may have reused.
  if (!Running()) return status_;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      return status_ = Decode(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  reaped_ = true;
  return status_ = Decode(status);
}

}  // namespace apigw::testing
