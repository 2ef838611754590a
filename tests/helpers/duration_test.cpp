/*
 * Checks the conversion of durations to text and back, with FormatDuration and ParseDuration first
 * tested apart against tables and then chained in a round trip. Durations are 64-bit nanosecond
 * counts, so the tables include both ends of that range. Refused text is checked by its exact
 * error message.
 */
#include "helpers/duration.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace apigw {
namespace {

using namespace std::chrono_literals;

TEST(FormatDuration, WritesTheSystemsText) {
  struct Case {
    Duration d;
    const char* want;
  };
  // Units shrink with the value: below one second a single unit is used, from one minute on the
  // lower units are written even when zero, as in 1h0m0s. The minimum is a case of its own because
  // negating it does not fit in 64 bits.
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {850us, "850\xC2\xB5s"},
      {1500us, "1.5ms"},
      {1500ns, "1.5\xC2\xB5s"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {10s, "10s"},
      {60s, "1m0s"},
      {1h, "1h0m0s"},
      {1h + 2min + 3500ms, "1h2m3.5s"},
      {-1500ms, "-1.5s"},
      {Duration{std::numeric_limits<std::int64_t>::min()}, "-2562047h47m16.854775808s"},
      {Duration{std::numeric_limits<std::int64_t>::max()}, "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

TEST(ParseDuration, ReadsNumberUnitPairs) {
  struct Case {
    const char* text;
    Duration want;
  };
  // Two encodings of the micro sign are accepted besides "us". The long fraction of an hour has to
  // yield exactly 20 minutes.
  const Case cases[] = {
      {"0", 0ns},
      {"+0", 0ns},
      {"1h30m", 90min},
      {"500ms", 500ms},
      {"-1.5h", -90min},
      {"2us", 2us},
      {"2\xC2\xB5s", 2us},
      {"2\xCE\xBCs", 2us},
      {"1.5s", 1500ms},
      {".5s", 500ms},
      {"1.s", 1s},
      {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {"0.3333333333333333333h", 20min},
      {"9223372036854775807ns", Duration{std::numeric_limits<std::int64_t>::max()}},
      {"-9223372036854775808ns", Duration{std::numeric_limits<std::int64_t>::min()}},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseDuration, RefusesWithTheSystemsErrors) {
  struct Case {
    const char* text;
    const char* want;
  };
  // The range is lopsided: 9223372036854775808ns is refused here, while the same number with a
  // minus sign is accepted above. 3000000h exceeds the largest value, about 2562047h.
  const Case cases[] = {
      {"", R"(time: invalid duration "")"},
      {"10", R"(time: missing unit in duration "10")"},
      {"1x", R"(time: unknown unit "x" in duration "1x")"},
      {"-", R"(time: invalid duration "-")"},
      {".s", R"(time: invalid duration ".s")"},
      {"s", R"(time: invalid duration "s")"},
      {"1h 2m", R"(time: unknown unit "h " in duration "1h 2m")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"1\xC3\xA9", R"(time: unknown unit "\xc3\xa9" in duration "1\xc3\xa9")"},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    // Fatal, so that error() is not read from a successful result.
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

TEST(Duration, TextRoundTrips) {
  // The values sit around unit changes, such as 999ns and 1us or 59s and 61s, and 100h + 1ns would
  // expose any loss of precision.
  for (Duration d : std::initializer_list<Duration>{1ns, 999ns, 1us, 1234567ns, 59s, 61s, 3601s, 100h + 1ns, -7ms}) {
    auto back = ParseDuration(FormatDuration(d));
    ASSERT_TRUE(back.has_value()) << FormatDuration(d);
    EXPECT_EQ(*back, d);
  }
}

}  // namespace
}  // namespace apigw
