/*
 * Checks the in-memory history of log messages: ordinary log calls fill one ring per level, and
 * GetHistory returns them as lists, newest first. SetHistoryBuffer takes the number of entries,
 * the longest text and the last level to keep, and has to run before the messages a test wants to
 * find. The fixture's clock moves with each reading, which makes order and timestamps exact. The
 * last two tests need no logger and check the JSON and time formats directly.
 */
#include <atomic>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "log/log_fixture.hpp"
#include "log/testing.hpp"
#include "log/time_text.hpp"

namespace apigw::log {
namespace {

using namespace std::chrono;

// A clock that moves one microsecond per reading, so every entry has its own time.
std::atomic<int> ticks{0};
// fetch_add returns the old count, so the first reading is FixedTime itself and entry i is stamped
// i microseconds later.
system_clock::time_point Ticking() { return FixedTime() + microseconds(ticks.fetch_add(1)); }

class HistoryTest : public LogTest {
 protected:
  void SetUp() override {
    // Has to come first: it opens the pipe, and until then Out() is -1.
    LogTest::SetUp();
    // The counter is a global that outlives each test, so without this the expected times would
    // depend on which tests ran before.
    ticks = 0;
    testing::SetClock(&Ticking);
    InitNewLogger(Out(), kDebug);
  }
};

TEST_F(HistoryTest, KeepsTheNewestNewestFirst) {
  SetHistoryBuffer(100, 300, kWarning);
  SetLogTimestamp(false);
  for (int i = 0; i < 150; ++i) Warning("warning %d", i);
  const Saved saved = GetHistory();
  ASSERT_TRUE(saved.warnings);
  ASSERT_EQ(saved.warnings->size(), 100u);
  for (int k = 0; k < 100; ++k) {
    // Of 150 warnings the ring of 100 keeps numbers 50 to 149, so index 0 holds 149 and index 99
    // holds 50.
    const Msg& m = (*saved.warnings)[k];
    EXPECT_TRUE(m.text.starts_with("warning " + std::to_string(149 - k) + " [")) << k << ": " << m.text;
    EXPECT_EQ(m.timestamp, FixedTime() + microseconds(149 - k));
  }
  // Reading does not reorder the rings.
  EXPECT_EQ(GetHistory().warnings->front().text, saved.warnings->front().text);
}

TEST_F(HistoryTest, EmptySlotsAreLeftOut) {
  SetHistoryBuffer(100, 300, kWarning);
  for (int i = 0; i < 3; ++i) Error("error %d", i);
  const Saved saved = GetHistory();
  ASSERT_EQ(saved.errors->size(), 3u);
  EXPECT_NE(saved.errors->front().text.find("error 2"), std::string::npos);
  EXPECT_TRUE(saved.warnings->empty());
}

TEST_F(HistoryTest, CutsToMaxLengthIncludingTheTimestamp) {
  SetHistoryBuffer(100, 300, kWarning);
  // The stamp with its brackets and space takes 29 bytes, so 271 of the 400 letters fit into the
  // 300 kept.
  const std::string long_text(400, 'a');
  Warning("%s", long_text);
  const std::string line = ReadLines(1).at(0);
  const Saved saved = GetHistory();
  const std::string& kept = saved.warnings->at(0).text;
  ASSERT_EQ(kept.size(), 300u);
  EXPECT_TRUE(kept.starts_with("[2024-03-01 08:09:10.123456] aaa")) << kept;
  // The level name and its space, 8 bytes, stand on the line but not in the history, so they do
  // not count towards the limit.
  EXPECT_EQ("WARNING " + kept, line.substr(0, 8 + 300));  // the line itself is whole
}

TEST_F(HistoryTest, LevelsAboveTheHistoryLevelAreNull) {
  SetHistoryBuffer(100, 300, kWarning);
  Info("not kept");
  Debug("not kept");
  const Saved saved = GetHistory();
  EXPECT_FALSE(saved.infos);
  EXPECT_FALSE(saved.debugs);
  // A level that is not recorded becomes null, one that is recorded but has no entries becomes [].
  EXPECT_EQ(HistoryJSON(saved), R"({"errors":[],"warnings":[],"infos":null,"debugs":null})");
  EXPECT_EQ(HistoryJSON(Saved{}), R"({"errors":null,"warnings":null,"infos":null,"debugs":null})");
}

TEST_F(HistoryTest, NoRingsBeforeSetHistoryBuffer) {
  Error("e");
  const Saved saved = GetHistory();
  EXPECT_FALSE(saved.errors || saved.warnings || saved.infos || saved.debugs);
}

TEST_F(HistoryTest, InfoAndDebugKeptWhenAskedFor) {
  SetHistoryBuffer(2, 300, kDebug);
  SetLogTimestamp(false);
  Info("i1");
  Info("i2");
  Info("i3");
  Debug("d1");
  const Saved saved = GetHistory();
  ASSERT_EQ(saved.infos->size(), 2u);
  EXPECT_EQ(saved.infos->at(0).text, "i3");  // info lines carry no location
  EXPECT_EQ(saved.infos->at(1).text, "i2");
  ASSERT_EQ(saved.debugs->size(), 1u);
  EXPECT_TRUE(saved.debugs->at(0).text.starts_with("d1 [history_test.cpp => "));
}

TEST_F(HistoryTest, ReconfiguringStartsAfresh) {
  SetHistoryBuffer(10, 300, kDebug);
  Info("old");
  // A new setting replaces the rings, contents included; at kError just the error ring exists, and
  // it starts empty.
  SetHistoryBuffer(10, 300, kError);
  Warning("w");
  const Saved saved = GetHistory();
  EXPECT_FALSE(saved.infos);
  EXPECT_FALSE(saved.warnings);
  EXPECT_TRUE(saved.errors->empty());
}

TEST_F(HistoryTest, DegenerateSettingsRecordNothing) {
  // A count of zero or less still creates the ring, so the list is present and empty rather than
  // null, and can be dereferenced without a check.
  SetHistoryBuffer(0, 300, kWarning);
  Warning("w");
  EXPECT_TRUE(GetHistory().warnings->empty());
  SetHistoryBuffer(-5, -1, kWarning);
  Warning("w");
  EXPECT_TRUE(GetHistory().warnings->empty());
  SetHistoryBuffer(5, 0, kWarning);
  Warning("w");
  EXPECT_TRUE(GetHistory().warnings->empty());  // cut to nothing, and empty entries are dropped
}

TEST(HistoryJSON, EscapesLikeThePlatformEncoder) {
  const auto t = FixedTime();
  Saved saved;
  saved.errors.emplace();
  saved.errors->push_back({"a <b> & \"q\" \\ \n\t\b\f\x01 \xe2\x80\xa8 caf\xc3\xa9 cut\xc3", t});
  saved.errors->push_back({"bad \xed\xa0\x80 \xff", t - 123456789ns});
  EXPECT_EQ(HistoryJSON(saved),
            R"({"errors":[{"Msg":"a \u003cb\u003e \u0026 \"q\" \\ \n\t\b\f\u0001 \u2028 café cut\ufffd",)"
            R"("Timestamp":"2024-03-01T08:09:10.123456789Z"},)"
            R"({"Msg":"bad \ufffd\ufffd\ufffd \ufffd","Timestamp":"2024-03-01T08:09:10Z"}],)"
            R"("warnings":null,"infos":null,"debugs":null})");
}

TEST(TimeText, RFC3339DropsTrailingZeros) {
  struct Case {
    system_clock::time_point t;
    std::string_view want;
  };
  const auto base = sys_days{2024y / March / 1} + 8h + 9min + 10s;
  // The 1969 case lies half a second before the epoch, where the count is negative. Seconds must
  // be rounded down to give 59 and .5; truncating towards zero would land in 1970 with a negative
  // fraction.
  const Case cases[] = {
      {base, "2024-03-01T08:09:10Z"},
      {base + 100ms, "2024-03-01T08:09:10.1Z"},
      {base + 123400us, "2024-03-01T08:09:10.1234Z"},
      {base + 1ns, "2024-03-01T08:09:10.000000001Z"},
      {sys_days{1970y / January / 1}, "1970-01-01T00:00:00Z"},
      {sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms, "1969-12-31T23:59:59.5Z"},
  };
  for (const Case& c : cases) {
    std::string out;
    detail::AppendRFC3339Nano(out, c.t);
    EXPECT_EQ(out, c.want);
  }
  std::string line;
  // Line times cut the nanoseconds off; rounding would carry .999999999 over into second 11.
  detail::AppendLineTime(line, base + 999999999ns);
  EXPECT_EQ(line, "2024-03-01 08:09:10.999999");
}

}  // namespace
}  // namespace apigw::log
