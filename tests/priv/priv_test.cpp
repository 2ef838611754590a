// Account lookup, reads through handed-over descriptors, and the refusals of
// the privilege drop. The drop itself runs end to end in the integration tests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "priv/file_limit.hpp"
#include "priv/priv.hpp"
#include "priv/process.hpp"

namespace apigw::priv {
namespace {

TEST(GetUserGroup, ResolvesNamesAndReportsBothLookups) {
  auto root = GetUserGroup("root", "root");
  ASSERT_TRUE(root) << root.error().Message();
  EXPECT_EQ(root->first, 0u);
  EXPECT_EQ(root->second, 0u);

  auto nobody = GetUserGroup("nobody", "nogroup");
  ASSERT_TRUE(nobody) << nobody.error().Message();
  EXPECT_EQ(nobody->first, 65534u);
  EXPECT_EQ(nobody->second, 65534u);

  // getent answers status 2 for a name it does not know
  auto user = GetUserGroup("no-such-user-apigw", "root");
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().Message(), "user: unknown user no-such-user-apigw,exit status 2");
  auto group = GetUserGroup("root", "no-such-group-apigw");
  ASSERT_FALSE(group);
  EXPECT_EQ(group.error().Message(), "group: unknown group no-such-group-apigw,exit status 2");
  // a number is a name like any other
  EXPECT_FALSE(GetUserGroup("0", "root"));
}

class ReadFileTest : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(path_) << "the certificate"; }
  void TearDown() override {
    unsetenv("TOLMERE_CONTROLLER_FD_READ");
    std::remove(path_.c_str());
  }
  std::string path_ = "/tmp/apigw_priv_test_" + std::to_string(getpid());
};

TEST_F(ReadFileTest, FromThePathWithoutTheMarker) {
  setenv("TOLMERE_CONTROLLER_FD_READ", "1", 1);  // only "true" counts
  auto data = ReadFile(path_, 3);
  ASSERT_TRUE(data) << data.error().Message();
  EXPECT_EQ(*data, "the certificate");
  auto missing = ReadFile("/nonexistent/key.pem", 4);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "could not open file /nonexistent/key.pem: open /nonexistent/key.pem: no such file or directory");
}

TEST_F(ReadFileTest, FromTheDescriptorWithTheMarker) {
  setenv("TOLMERE_CONTROLLER_FD_READ", "true", 1);
  const int fd = open(path_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const int handed = 120;
  ASSERT_EQ(dup2(fd, handed), handed);
  close(fd);
  auto data = ReadFile("/ignored/path", handed);
  ASSERT_TRUE(data) << data.error().Message();
  EXPECT_EQ(*data, "the certificate");
  EXPECT_NE(fcntl(handed, F_GETFD), -1) << "the descriptor stays open";
  close(handed);

  auto closed = ReadFile("/ignored/path", handed);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().Message(),
            "read error: file name=/ignored/path, file descriptor=120, error=read /ignored/path: bad file descriptor");
}

TEST(DropPriv, RefusesRoot) {
  auto r = dropPriv(0, 0, "", "", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "cannot use root(0) as user");
}

// The process's descriptor limit changed for one test, then put back.
class FileLimitTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0); }
  void TearDown() override { setrlimit(RLIMIT_NOFILE, &saved_); }
  // Starts from the saved limits so that the hard limit stays unchanged, since an unprivileged
  // process could not raise it again. A soft value above the hard limit makes setrlimit fail.
  void SetSoft(rlim_t soft) {
    rlimit r = saved_;
    r.rlim_cur = soft;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &r), 0);
  }
  rlimit saved_{};
};

TEST_F(FileLimitTest, RaisesTheSoftLimitToTheHardLimit) {
  ASSERT_GT(saved_.rlim_max, 64u);
  SetSoft(64);
  auto raised = RaiseFileLimit();
  ASSERT_TRUE(raised) << raised.error().Message();
  EXPECT_EQ(raised->before, 64u);
  EXPECT_EQ(raised->now, saved_.rlim_max);
  rlimit now{};
  getrlimit(RLIMIT_NOFILE, &now);
  EXPECT_EQ(now.rlim_cur, saved_.rlim_max);
  // Already there: nothing to do.
  auto again = RaiseFileLimit();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->before, again->now);
}

TEST_F(FileLimitTest, ListenersShareWhatIsLeftAndKeepAReserve) {
  struct Case {
    rlim_t soft;
    std::size_t inUse, api, side;
  } cases[] = {{100, 10, 65, 6},   {256, 90, 102, 16},      {1024, 90, 678, 64},
               {1024, 900, 1, 64}, {20000, 90, 18886, 256}, {1 << 20, 300, (1 << 20) - 1324, 256}};
  for (const auto& c : cases) {
    if (c.soft > saved_.rlim_max) continue;
    SetSoft(c.soft);
    const DescriptorShares s = ShareDescriptors(c.inUse);
    EXPECT_EQ(s.api, c.api) << c.soft << " " << c.inUse;
    EXPECT_EQ(s.side, c.side) << c.soft << " " << c.inUse;
  }
  SetSoft(64);
  EXPECT_GE(OpenDescriptors(), 3u);  // at least the standard streams
  EXPECT_LT(OpenDescriptors(), 64u);
}

// The inputs are raw wait statuses, not exit codes. On Linux the exit code sits in the second
// byte, so 3 << 8 is 768 and means exit status 3, while a bare signal number in the low bits means
// the child was killed by that signal. A clean exit gives empty text.
TEST(ExitText, DescribesHowAChildEnded) {
  EXPECT_EQ(ExitText(0), "");
  EXPECT_EQ(ExitText(3 << 8), "exit status 3");
  EXPECT_EQ(ExitText(SIGKILL), "signal: killed");
  EXPECT_EQ(ExitText(SIGTERM), "signal: terminated");
}

}  // namespace
}  // namespace apigw::priv
