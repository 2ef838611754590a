#include "helpers/nuid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace apigw {
namespace {

bool Alphanumeric(const std::string& s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

TEST(Nuid, TwentyTwoAlphanumericCharactersWithAStablePrefix) {
  Nuid n;
  const std::string a = n.Next(), b = n.Next();
  ASSERT_EQ(a.size(), 22u);
  EXPECT_TRUE(Alphanumeric(a)) << a;
  EXPECT_EQ(a.substr(0, 12), b.substr(0, 12));
  EXPECT_LT(a.substr(12), b.substr(12));  // the sequence only grows until it wraps
  EXPECT_NE(Nuid().Next().substr(0, 12), a.substr(0, 12));
}

TEST(Nuid, UniqueAcrossThreads) {
  constexpr int kThreads = 4, kEach = 20000;
  std::vector<std::vector<std::string>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) drawn[t].push_back(NextNuid());
    });
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (auto& v : drawn) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace apigw
