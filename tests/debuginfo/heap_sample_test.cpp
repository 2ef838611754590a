// The heap sample of a Release build (gperftools): tcmalloc reads
// TCMALLOC_SAMPLE_PARAMETER while the process starts, so the sample is taken
// in a copy of this test binary started with it.
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "debuginfo/pprof.hpp"
#include "support/spawn.hpp"

namespace apigw::debuginfo {
namespace {

constexpr const char* kChild = "APIGW_HEAP_SAMPLE_CHILD";
constexpr std::size_t kBlock = 77'777;  // a size nothing else allocates

// Sampled allocations of kBlock bytes: "<count>: <bytes> [...] @ <stack>"
// lines whose byte total is a multiple of it.
std::size_t SampledBlocks(const std::string& sample) {
  std::size_t found = 0;
  std::istringstream in(sample);
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || line.find(" @ ") == std::string::npos || line.starts_with("heap profile"))
      continue;
    std::string_view rest = std::string_view(line).substr(colon + 1);
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    std::size_t bytes = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), bytes);
    if (bytes > 0 && bytes % kBlock == 0) found += bytes / kBlock;
  }
  return found;
}

// What the gateway keeps is allocated on its main thread at start, a few
// megabytes at most; the sample must hold it.
TEST(HeapSample, HoldsWhatTheMainThreadKeepsFromTheStart) {
  if (!ProfilerAvailable()) GTEST_SKIP() << "no gperftools in sanitizer builds";
  if (std::getenv(kChild) != nullptr) {
    std::vector<std::unique_ptr<char[]>> kept;
    for (int i = 0; i < 64; ++i) kept.emplace_back(new char[kBlock]);  // 5 MB, on this (the main) thread
    const std::string sample = HeapSample();
    EXPECT_GT(SampledBlocks(sample), 0u) << sample.substr(0, 2000);
    return;
  }
  const std::string out = ::testing::TempDir() + "heap_sample_child.txt";
  const pid_t pid = apigw::testing::Spawn(
      "/proc/self/exe", {"--gtest_filter=HeapSample.HoldsWhatTheMainThreadKeepsFromTheStart"},
      std::map<std::string, std::string>{{kChild, "1"}, {"TCMALLOC_SAMPLE_PARAMETER", "65536"}}, out, "/dev/null");
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(out.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text.str();
}

}  // namespace
}  // namespace apigw::debuginfo
