/*
 * Tests the logger from the call to the bytes on its output, which the fixture's pipe hands back.
 * A call is filtered by level, formatted in the caller and put into its level's queue; the writers
 * started by InitNewLogger empty the queues, while the Sync calls write before they return. Order
 * therefore holds within a level but not between levels. ReadLines waits for a number of lines,
 * Written flushes and takes what there is, and Available takes it without flushing.
 */
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.hpp"
#include "log/log_fixture.hpp"
#include "log/rate_limit.hpp"
#include "log/testing.hpp"

namespace apigw {

// Counts how often it is formatted, to prove that filtered calls format nothing.
struct Counted {
  // A pointer, because Format gets a const Counted and still has to count; the int must live until
  // the log call returns.
  int* formatted;
};
// The specialization has to stand before the first log call that formats a Counted, or the primary
// template would be used.
template <>
struct Formatter<Counted> {
  static constexpr std::string_view kTypeName = "log.Counted";
  static void Format(std::string& out, const Counted& c) {
    ++*c.formatted;
    out += "counted";
  }
};

namespace gateway {
// Callers in the shapes real code has: a member, a lambda inside one, a template.
int probe_line = 0;
struct Probe {
  void Setup(int port) {
    // The log call has to stay on the very next line: a line put between them makes the recorded
    // number wrong and fails LocationNamesTheCaller.
    probe_line = __LINE__ + 1;
    log::Warning("listening on %d", port);
  }
  void Later() {
    // Here the caller is the lambda, so the location ends in ::<lambda> after the member's name.
    auto f = [](int n) {
      probe_line = __LINE__ + 1;
      log::Error("n=%d", n);
    };
    f(7);
  }
  // The compiler reports a template with its bindings, such as [with T = int]; the location must
  // show the plain name.
  template <class T>
  static Result<T> Parse(T v) {
    probe_line = __LINE__ + 1;
    log::Debug("v=%v", v);
    return v;
  }
};
}  // namespace gateway

namespace log {
namespace {

// The suffix expected on debug, warning and error lines; info lines have none.
std::string Loc(const std::string& function, int line) {
  return " [log_test.cpp => " + function + ":" + std::to_string(line) + "]";
}

TEST_F(LogTest, LinePerLevelWithoutTimestamp) {
  InitNewLogger(Out(), kDebug);
  SetLogTimestamp(false);
  // The four calls must directly follow, one per line: line is the Debug call, line + 2 the
  // Warning and line + 3 the Error.
  int line = __LINE__ + 1;
  Debug("d %d", 1);
  Info("i %s", "x");
  Warning("w %v", apigw::Error("boom"));
  Error("e %q", "q");
  // GoogleTest builds this class name from fixture and test name, so renaming the test means
  // changing it here too.
  const std::string fn = "log::LogTest_LinePerLevelWithoutTimestamp_Test::TestBody";
  const auto lines = ReadLines(4);
  ASSERT_EQ(lines.size(), 4u);
  // Different levels have no mutual order.
  const std::vector<std::string> want = {"DEBUG d 1" + Loc(fn, line), "INFO i x", "WARNING w boom" + Loc(fn, line + 2),
                                         "ERROR e \"q\"" + Loc(fn, line + 3)};
  EXPECT_THAT(lines, ::testing::UnorderedElementsAreArray(want));
}

TEST_F(LogTest, LinePerLevelWithTimestamp) {
  InitNewLogger(Out(), kDebug);
  EXPECT_TRUE(GetLogTimestamp());  // on until start-up says otherwise
  Info("plain");
  Warning("located");
  const std::string stamp = R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}\] )";
  std::string all = Written();
  // The line may stand first or after a line feed, because the info and warning lines can arrive
  // in either order.
  EXPECT_TRUE(std::regex_search(all, std::regex("(^|\n)INFO " + stamp + "plain\n"))) << all;
  EXPECT_TRUE(std::regex_search(
      all, std::regex("(^|\n)WARNING " + stamp + "located \\[log_test\\.cpp => .*TestBody:[0-9]+\\]\n")))
      << all;

  // The fixed time ends in .123456789, which rounding would turn into .123457.
  testing::SetClock(&FixedTime);
  Info("fixed");
  // Microseconds, truncated rather than rounded.
  EXPECT_EQ(Written(), "INFO [2024-03-01 08:09:10.123456] fixed\n");
}

TEST_F(LogTest, LocationNamesTheCaller) {
  InitNewLogger(Out(), kDebug);
  SetLogTimestamp(false);
  gateway::Probe probe;
  probe.Setup(8080);
  EXPECT_EQ(ReadLines(1).at(0), "WARNING listening on 8080" + Loc("gateway::Probe::Setup", gateway::probe_line));
  probe.Later();
  EXPECT_EQ(ReadLines(1).at(0), "ERROR n=7" + Loc("gateway::Probe::Later::<lambda>", gateway::probe_line));
  (void)gateway::Probe::Parse(3);
  EXPECT_EQ(ReadLines(1).at(0), "DEBUG v=3" + Loc("gateway::Probe::Parse", gateway::probe_line));
}

// The format is parsed even when no arguments follow, so a lone % at the end gives %!(NOVERB) and
// a verb without a value gives MISSING. Text that may contain a percent sign has to be passed as
// an argument.
TEST_F(LogTest, FormatIsAlwaysInterpreted) {
  InitNewLogger(Out(), kInfo);
  SetLogTimestamp(false);
  Info("50%");
  Info("100%% done");
  Info("%d items");
  EXPECT_EQ(Written(), "INFO 50%!(NOVERB)\nINFO 100% done\nINFO %!d(MISSING) items\n");
}

TEST_F(LogTest, WarningLevelFiltersInfoAndDebugBeforeFormatting) {
  InitNewLogger(Out(), kWarning);
  SetLogTimestamp(false);
  // The history asks for all levels, so the empty info and debug lists below show the level filter
  // at work and not a missing ring.
  SetHistoryBuffer(10, 300, kDebug);
  int formatted = 0;
  Debug("%v", Counted{&formatted});
  Info("%v", Counted{&formatted});
  DebugSync("%v", Counted{&formatted});
  InfoSync("%v", Counted{&formatted});
  EXPECT_EQ(formatted, 0);
  EXPECT_FALSE(Enabled(kInfo));
  EXPECT_TRUE(Enabled(kWarning));
  Warning("%v", Counted{&formatted});
  // The count can be read right after the call because formatting happens in the calling thread,
  // not in the writer.
  EXPECT_EQ(formatted, 1);

  const std::string all = Written();
  EXPECT_TRUE(all.starts_with("WARNING counted [log_test.cpp => ")) << all;
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1);
  const Saved saved = GetHistory();
  EXPECT_TRUE(saved.infos->empty());
  EXPECT_TRUE(saved.debugs->empty());
  EXPECT_EQ(saved.warnings->size(), 1u);
}

TEST_F(LogTest, QuietWritesAndRecordsNothing) {
  InitNewLogger(Out(), kQuiet);
  SetHistoryBuffer(10, 300, kDebug);
  Error("e");
  ErrorSync("e");
  Warning("w");
  Info("i");
  Debug("d");
  for (int level : {kError, kWarning, kInfo, kDebug}) EXPECT_FALSE(Enabled(level)) << level;
  // Written flushes first, so an empty result means that nothing was queued, not that the writer
  // was late.
  EXPECT_EQ(Written(), "");
  const Saved saved = GetHistory();
  EXPECT_TRUE(saved.errors->empty() && saved.warnings->empty() && saved.infos->empty() && saved.debugs->empty());
}

TEST_F(LogTest, LevelChangesApplyToLaterMessages) {
  InitNewLogger(Out(), kError);
  SetLogTimestamp(false);
  Warning("dropped");
  // The level is checked when a message is logged, so lowering the threshold afterwards does not
  // bring the earlier warning back.
  SetLogLevel(kWarning);
  EXPECT_EQ(GetLogLevel(), kWarning);
  Warning("kept");
  const std::string all = Written();
  EXPECT_EQ(all.find("dropped"), std::string::npos);
  EXPECT_TRUE(all.starts_with("WARNING kept [")) << all;
}

TEST(LogLevelNames, IDsAndValidity) {
  struct Case {
    std::string_view name;
    int id;
    bool valid;
  };
  // Names match in any case but must match in full, so "warn" and "debug " fail. An unknown name
  // gets 0, the same as info, so the number alone cannot tell the two apart; that takes
  // ValidLevel.
  const Case cases[] = {
      {"debug", 1, true},  {"DEBUG", 1, true},   {"Warning", -1, true}, {"ERROR", -2, true},  {"quiet", -3, true},
      {"QuIeT", -3, true}, {"info", 0, true},    {"INFO", 0, true},     {"Info", 0, true},    {"verbose", 0, false},
      {"", 0, false},      {"debug ", 0, false}, {"warn", 0, false},    {"errors", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetLogLevelID(c.name), c.id) << c.name;
    EXPECT_EQ(ValidLevel(c.name), c.valid) << c.name;
  }
}

TEST_F(LogTest, LinesBeforeInitWaitForTheWriters) {
  SetLogTimestamp(false);
  Info("early 1");
  Info("early 2");
  EXPECT_EQ(testing::Queued(kInfo), 2u);
  EXPECT_EQ(Available(), "");
  // kError is stricter than the level of the two waiting lines, yet both come out.
  InitNewLogger(Out(), kError);  // already queued lines were filtered when logged
  EXPECT_EQ(ReadLines(2), (std::vector<std::string>{"INFO early 1", "INFO early 2"}));
}

// Nobody drains a queue before the writers start; an overflowing sender
// writes the waiting lines itself instead of waiting forever.
TEST_F(LogTest, OverflowBeforeInitIsWrittenNotDeadlocked) {
  SetLogTimestamp(false);
  constexpr int kLines = 300;
  for (int i = 0; i < kLines; ++i) Info("early %d", i);
  InitNewLogger(Out(), kInfo);
  const auto lines = ReadLines(kLines);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
  // The lines leave by two routes, some written by the overflowing sender and the rest by the
  // writer started later, and must still come out in the order they were logged.
  for (int i = 0; i < kLines; ++i) EXPECT_EQ(lines[i], "INFO early " + std::to_string(i));
}

TEST_F(LogTest, SyncWritesBeforeReturning) {
  SetLogTimestamp(false);
  // No writer runs yet: only the sync line can be out.
  Warning("queued");
  // A sync line does not pass through the queue, so it overtakes the warning logged before it.
  WarningSync("now %d", 1);
  const std::string got = Available();
  EXPECT_TRUE(got.starts_with("WARNING now 1 [log_test.cpp => ")) << got;
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 1);

  InitNewLogger(Out(), kDebug);
  // Takes the waiting line off the pipe first; otherwise it could turn up in the first Available()
  // below.
  ReadLines(1);  // the queued one
  // With an empty argument pack the three functions share one type, so their addresses fit into
  // one list.
  for (auto* sync : {&DebugSync<>, &InfoSync<>, &ErrorSync<>}) {
    sync("last words");
    // No flush here: the line has to be in the pipe by the time the call returns.
    const std::string line = Available();
    EXPECT_NE(line.find("last words"), std::string::npos) << line;
  }
}

TEST_F(LogTest, QueueKeepsOrderWithinALevel) {
  InitNewLogger(Out(), kDebug);
  SetLogTimestamp(false);
  constexpr int kLines = 2000;  // several times the queue
  // The sender needs its own thread, as it blocks when queue and pipe are full. Reading goes on
  // meanwhile, and the join comes after it; joining first could wait forever.
  std::thread sender([] {
    for (int i = 0; i < kLines; ++i) Debug("line %d", i);
  });
  const auto lines = ReadLines(kLines);
  sender.join();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
  for (int i = 0; i < kLines; ++i) {
    ASSERT_TRUE(lines[i].starts_with("DEBUG line " + std::to_string(i) + " [")) << i << ": " << lines[i];
  }
}

TEST_F(LogTest, ConcurrentLinesStayWhole) {
  InitNewLogger(Out(), kDebug);
  SetLogTimestamp(false);
  constexpr int kThreads = 4, kEach = 300;
  // The threads hold a reference to this string, so it has to outlive them; t is captured by value
  // because the loop goes on changing it.
  const std::string filler(150, 'x');
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([t, &filler] {
      for (int i = 0; i < kEach; ++i) {
        // Odd rounds go through the queue and its writer, even rounds write straight from the
        // sending thread, so both routes compete for the same pipe.
        if (i % 2) Warning("t%d %d %s", t, i, filler);
        else ErrorSync("t%d %d %s", t, i, filler);
      }
    });
  }
  const auto lines = ReadLines(static_cast<std::size_t>(kThreads) * kEach);
  for (auto& s : senders) s.join();
  // regex_match has to cover the whole line, so a line with a piece of another one inside it, or
  // with a part missing, fails.
  const std::regex whole(R"((WARNING|ERROR) t[0-3] [0-9]+ x{150} \[log_test\.cpp => .*:[0-9]+\])");
  for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

// A writer stuck on an output nobody reads: the queue fills to its size and
// the sender waits; once the output is drained every line arrives, in order.
TEST_F(LogTest, FullQueueBlocksTheSenderAndDropsNothing) {
  // A small pipe jams the writer early; each line below carries 100 filler bytes, so 4096 bytes
  // hold fewer than 41 of them.
  ASSERT_GT(::fcntl(Out(), F_SETPIPE_SZ, 4096), 0);
  SetLogTimestamp(false);
  InitNewLogger(Out(), kDebug);
  struct Case {
    int level;
    std::size_t capacity;
  };
  // The queue size depends on the level. These numbers repeat the logger's own, so a change there
  // has to be made here too.
  for (const Case c : {Case{kWarning, 128}, Case{kDebug, 512}}) {
    // For warnings that is 328 lines against 128 places in the queue and fewer than 41 in the
    // pipe, so the sender has to get stuck with lines left over.
    const int total = static_cast<int>(c.capacity) + 200;  // more than queue plus pipe can hold
    std::atomic<int> sent{0};
    std::thread sender([&] {
      for (int i = 0; i < total; ++i) {
        if (c.level == kWarning) Warning("%04d %s", i, std::string(100, 'w'));
        else Debug("%04d %s", i, std::string(100, 'd'));
        sent.fetch_add(1);
      }
    });
    // The queue fills from another thread, so the test polls, giving up after 5000 rounds of at
    // least a millisecond.
    for (int waited = 0; testing::Queued(c.level) < c.capacity && waited < 5000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(testing::Queued(c.level), c.capacity);
    // sent goes up after a log call has returned, so a count below total shows that the sender has
    // not finished.
    EXPECT_LT(sent.load(), total);
    // Gives the blocked sender time to push the queue past its size if nothing held it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(testing::Queued(c.level), c.capacity);  // never more than its size

    // Reading is what frees the writer and then the sender, so it has to come before the join.
    const auto lines = ReadLines(static_cast<std::size_t>(total));
    sender.join();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i) {
      char want[16];
      std::snprintf(want, sizeof want, "%04d ", i);
      ASSERT_NE(lines[i].find(want), std::string::npos) << i << ": " << lines[i];
    }
  }
}

// A message a client can cause at will: the first lines of a burst are
// written, the rest counted and reported with the next line let through.
TEST_F(LogTest, LimitedLinesSayHowManyWereLeftOut) {
  InitNewLogger(Out(), kDebug);
  SetLogTimestamp(false);
  RateLimit limit(3);
  // Of the eight calls, 0 to 2 are written and 3 to 7 are counted, which gives the 5 in the report
  // below.
  for (int i = 0; i < 8; ++i) Limited(limit, kWarning, "bad %d", i);
  auto lines = ReadLines(3);
  ASSERT_EQ(lines.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(lines[i].starts_with("WARNING bad " + std::to_string(i) + " [")) << lines[i];
  // Longer than the one-second window, so the next line is let through again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Limited(limit, kWarning, "bad %d", 8);
  // One call gives two lines here: the report of what was left out comes first, then the message
  // itself.
  lines = ReadLines(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("WARNING 5 lines like the next one were left out (at most 3 a second) ["))
      << lines[0];
  EXPECT_TRUE(lines[1].starts_with("WARNING bad 8 [")) << lines[1];
  // A filtered line neither counts nor is left out.
  SetLogLevel(kWarning);
  Limited(limit, kInfo, "filtered %d", 9);
  Limited(limit, kWarning, "bad %d", 10);
  // Had the filtered info line been counted as left out, a report would come before "bad 10" and
  // be the line read here.
  lines = ReadLines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("WARNING bad 10 [")) << lines[0];
}

}  // namespace
}  // namespace log
}  // namespace apigw
