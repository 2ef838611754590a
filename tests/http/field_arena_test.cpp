// The arena a request's header fields are allocated from.
#include "http/field_arena.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <boost/beast/http/fields.hpp>

namespace apigw::http::detail {
namespace {

TEST(FieldArena, HandsOutAlignedRegionsThatDoNotOverlapAndGivesThemAllBack) {
  FieldArena arena;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::pair<char*, std::size_t>> got;
    // Small ones, one past a block, and odd alignments in between.
    for (std::size_t n : {1u, 7u, 64u, 100u, 3000u, 5000u, 1u, 20000u, 16u}) {
      for (std::size_t align : {1u, 8u, 16u}) {
        auto* p = static_cast<char*>(arena.Allocate(n, align));
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u) << n << " " << align;
        std::memset(p, 'a' + static_cast<int>(got.size() % 26), n);  // ASan: within what was given
        got.emplace_back(p, n);
      }
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
      for (std::size_t j = i + 1; j < got.size(); ++j) {
        const bool apart = got[i].first + got[i].second <= got[j].first || got[j].first + got[j].second <= got[i].first;
        EXPECT_TRUE(apart) << i << " and " << j;
      }
    }
    arena.Release();  // LeakSanitizer: nothing is left behind
  }
}

TEST(FieldArena, BeastFieldsLiveInIt) {
  FieldArena arena;
  {
    boost::beast::http::basic_fields<FieldAllocator<char>> f{FieldAllocator<char>(&arena)};
    for (int i = 0; i < 200; ++i) f.insert("X-Field-" + std::to_string(i), std::string(100, 'v'));
    f.erase("X-Field-3");
    EXPECT_EQ(std::distance(f.begin(), f.end()), 199);
    EXPECT_EQ(f["X-Field-199"], std::string(100, 'v'));
  }
  arena.Release();
  // Without an arena the allocator is the global one.
  boost::beast::http::basic_fields<FieldAllocator<char>> plain;
  plain.insert("A", "b");
  EXPECT_EQ(plain["A"], "b");
}

}  // namespace
}  // namespace apigw::http::detail
