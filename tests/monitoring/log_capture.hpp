// The process's log lines written to a temporary file for the life of the
// object, so a test can read back what was logged.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "log/log.hpp"
#include "log/testing.hpp"

namespace apigw::monitoring {

class LogCapture {
 public:
  explicit LogCapture(int level = log::kDebug) {
    fd_ = mkstemp(path_);
    log::testing::Reset(fd_);
    log::InitNewLogger(fd_, level);
  }
  ~LogCapture() {
    log::testing::Reset();
    close(fd_);
    std::remove(path_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Output() const {
    log::testing::Flush();
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  char path_[32] = "/tmp/apigw_logXXXXXX";
  int fd_ = -1;
};

}  // namespace apigw::monitoring
