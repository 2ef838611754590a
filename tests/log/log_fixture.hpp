// A pipe in place of standard output, so tests read back the exact lines.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "log/testing.hpp"

namespace apigw::log {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(fds_[0], F_SETFL, O_NONBLOCK), 0);
    testing::Reset(fds_[1]);
  }
  void TearDown() override {
    testing::Reset(1);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

  int Out() const { return fds_[1]; }

  // Reads until n lines arrived (without their line feeds); fails after a
  // few seconds without progress.
  std::vector<std::string> ReadLines(std::size_t n) {
    std::vector<std::string> lines;
    while (lines.size() < n) {
      const std::size_t nl = pending_.find('\n');
      if (nl != std::string::npos) {
        lines.push_back(pending_.substr(0, nl));
        pending_.erase(0, nl + 1);
        continue;
      }
      pollfd p{fds_[0], POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) {
        ADD_FAILURE() << "only " << lines.size() << " of " << n << " lines arrived";
        break;
      }
      char buf[4096];
      const ssize_t got = ::read(fds_[0], buf, sizeof buf);
      if (got > 0) pending_.append(buf, static_cast<std::size_t>(got));
    }
    return lines;
  }

  // Everything written so far and not yet read, without waiting for writers.
  std::string Available() {
    char buf[4096];
    for (;;) {
      const ssize_t got = ::read(fds_[0], buf, sizeof buf);
      if (got <= 0) break;
      pending_.append(buf, static_cast<std::size_t>(got));
    }
    return std::exchange(pending_, {});
  }

  // What the writers produce once they caught up.
  std::string Written() {
    testing::Flush();
    return Available();
  }

  int fds_[2] = {-1, -1};
  std::string pending_;
};

// 2024-03-01 08:09:10.123456789 UTC
inline std::chrono::system_clock::time_point FixedTime() {
  using namespace std::chrono;
  return sys_days{2024y / March / 1} + 8h + 9min + 10s + 123456789ns;
}

}  // namespace apigw::log
