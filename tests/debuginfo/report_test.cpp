// The common process report against a real NATS connection: every member,
// in order, with the values this process can know.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "debuginfo/pprof.hpp"
#include "debuginfo/report.hpp"
#include "messaging/nats_wrapper.hpp"
#include "support/nats_server.hpp"

namespace apigw::debuginfo {
namespace {

std::vector<std::string> Keys(const boost::json::object& o) {
  std::vector<std::string> keys;
  for (const auto& kv : o) keys.emplace_back(kv.key());
  return keys;
}

TEST(ProcessDebug, EveryMemberInOrder) {
  // Declared before the connection, so it is destroyed after it: the client closes while its
  // server still exists.
  testing::NatsServer server;
  ASSERT_TRUE(server.Started());
  auto nc = messaging::ConnectNats(server.Url(), {});
  ASSERT_TRUE(nc) << nc.error().Message();

  Debug d;
  ProcessDebug(d, nc->get());
  // Set after ProcessDebug, so these values stand whatever that call stored, and the checks below
  // can compare them exactly.
  d.version = "7.6.0";
  d.startedTime = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  d.uptime = "12";
  d.configuration["log"] = {"default", "warning"};
  d.hostname = "gw-host";
  d.natsReplySubjects = {
      .inUse = 1, .lingering = 2, .created = 3, .strayDuplicate = 4, .strayAfterTimeout = 5, .strayUnknown = 6};
  json::Writer w;
  w.BeginObject();
  WriteDebugMembers(w, d);
  w.EndObject();
  // Take is called on an rvalue and ends the writer's use; nothing may be written to w afterwards.
  const std::string text = std::move(w).Take();
  // This overload throws on malformed text, so output that is not valid JSON fails the test here,
  // before any member is looked at.
  const auto v = boost::json::parse(text);
  const auto& o = v.as_object();

  // One vector comparison catches a missing, an extra and a misplaced member alike. A member added
  // to the report has to be added here at its position.
  EXPECT_EQ(Keys(o), (std::vector<std::string>{"version",        "revision",       "memory",
                                               "gcQuantile",     "gcLast",         "gcSum",
                                               "gcCount",        "CPUs",           "CPUThreads",
                                               "runtimeVersion", "tasks",          "natsConnected",
                                               "natsMaxPayload", "natsServers",    "natsNumSubscriptions",
                                               "natsInMsgs",     "natsOutMsgs",    "natsInBytes",
                                               "natsOutBytes",   "natsReconnects", "natsReplySubjects",
                                               "startedTime",    "uptime",         "debugFetchDuration",
                                               "logOutputs",     "configuration",  "hostname",
                                               "componentId",    "state",          "lastReceivedPing"}));
  EXPECT_EQ(Keys(o.at("memory").as_object()),
            (std::vector<std::string>{
                "Alloc",      "TotalAlloc", "Sys",          "Lookups",      "Mallocs",     "Frees",         "HeapAlloc",
                "HeapSys",    "HeapIdle",   "HeapInuse",    "HeapReleased", "HeapObjects", "StackInuse",    "StackSys",
                "MSpanInuse", "MSpanSys",   "MCacheInuse",  "MCacheSys",    "BuckHashSys", "GCSys",         "OtherSys",
                "NextGC",     "LastGC",     "PauseTotalNs", "NumGC",        "NumForcedGC", "GCCPUFraction", "EnableGC",
                "DebugGC",    "PauseNs",    "PauseEnd",     "BySize"}));
  EXPECT_TRUE(o.at("memory").at("BySize").is_null());
  EXPECT_EQ(Keys(o.at("gcQuantile").as_object()), (std::vector<std::string>{"0", "0.25", "0.5", "0.75", "1"}));
  // The counts depend on the machine and the moment, so only lower bounds hold.
  EXPECT_GE(o.at("CPUs").as_int64(), 1);
  EXPECT_GE(o.at("CPUThreads").as_int64(), 2);  // this thread and the client's
  EXPECT_GE(o.at("tasks").as_int64(), 1);
  EXPECT_TRUE(o.at("natsConnected").as_bool());
  EXPECT_EQ(o.at("natsMaxPayload").as_int64(), 1048576);  // nats-server's default
  // An assertion, not an expectation, because the next check indexes element 0.
  ASSERT_EQ(o.at("natsServers").as_array().size(), 1u);
  // Only the port is looked for, so the check does not depend on how the URL spells the host.
  EXPECT_NE(std::string(o.at("natsServers").as_array()[0].as_string()).find(std::to_string(server.Port())),
            std::string::npos);
  // Serializing the parsed object again gives compact text in the original order, which checks
  // names, values and order in one comparison.
  EXPECT_EQ(boost::json::serialize(o.at("natsReplySubjects")),
            R"({"inUse":1,"lingering":2,"created":3,"strayDuplicate":4,"strayAfterTimeout":5,"strayUnknown":6})");
  // 1700000000 seconds after the epoch is this instant; with no fraction of a second, no decimal
  // point is written.
  EXPECT_EQ(o.at("startedTime").as_string(), "2023-11-14T22:13:20Z");
  EXPECT_EQ(o.at("uptime").as_string(), "12");
  // Neither this test nor ProcessDebug gives the duration a value, and the member is still
  // written, as an empty string.
  EXPECT_EQ(o.at("debugFetchDuration").as_string(), "");
  EXPECT_TRUE(o.at("logOutputs").is_object());
  // The pair's first half becomes "from" and its second half "value".
  EXPECT_EQ(boost::json::serialize(o.at("configuration")), R"({"log":{"from":"default","value":"warning"}})");
  EXPECT_EQ(o.at("componentId").as_string(), "");
  EXPECT_EQ(o.at("state").as_string(), "");
  EXPECT_TRUE(o.at("lastReceivedPing").is_null());
}

// Every member's wire form for a report filled by hand: numbers, escaping,
// times with and without a fraction, absent and empty log levels.
TEST(WriteDebugMembers, WritesAFixedReportExactly) {
  using std::chrono::system_clock;
  // Fields not assigned below keep their defaults and still appear in the expected text, such as
  // "TotalAlloc":0 and "EnableGC":false.
  Debug d;
  d.version = "7.6.0";
  d.revision = "abc123";
  d.memory.alloc = 1;
  // The largest unsigned 64-bit value, 2^64-1; passing it through a signed type would print -1.
  d.memory.heapSys = 18446744073709551615u;
  d.memory.pauseTotalNs = 24;
  d.memory.numGc = 4294967295u;
  d.memory.numForcedGc = 3;
  // Pins the exponent form: 1.5e-7, without a padding zero as in e-07.
  d.memory.gcCpuFraction = 1.5e-7;
  d.memory.debugGc = true;
  // The five values go in order to the keys "0", "0.25", "0.5", "0.75" and "1". The third, 1e21,
  // is large enough to be written with an exponent, as 1e+21.
  d.gcQuantile = {0, 0.25, 1e21, 0.1, 3};
  d.gcLast = -5;
  d.gcSum = 0.1;
  // This is 2^53+1, which a double cannot hold: a detour through floating point would print
  // 9007199254740992.
  d.gcCount = 9007199254740993;
  d.cpus = 4;
  d.cpuThreads = 17;
  d.runtimeVersion = "g++ 12.2.0";
  d.tasks = 17;
  d.natsConnected = true;
  d.natsMaxPayload = 1048576;
  d.natsServers = {"nats://a:4222", "nats://<b>&c:4222"};
  d.natsNumSubscriptions = 6;
  d.natsInMsgs = 10;
  d.natsOutMsgs = 11;
  d.natsInBytes = 12;
  d.natsOutBytes = 13;
  d.natsReconnects = 14;
  d.natsReplySubjects = {
      .inUse = 1, .lingering = 2, .created = 3, .strayDuplicate = 4, .strayAfterTimeout = 5, .strayUnknown = 6};
  d.startedTime = system_clock::time_point(std::chrono::seconds(1700000000));
  d.uptime = "12";
  d.debugFetchDuration = "1.5s";
  // The message needs its quotes escaped, and the time needs all nine fractional digits,
  // .123456789.
  d.logOutputs.errors =
      std::vector<log::Msg>{{"bad \"x\"", system_clock::time_point(std::chrono::nanoseconds(1700000000123456789))}};
  // Present but empty is written as [], while infos and debugs, left unset, are written as null.
  d.logOutputs.warnings = std::vector<log::Msg>{};
  d.configuration["log"] = {"default", "warning"};
  d.configuration["nats-password"] = {"argument", "[hidden]"};
  // Here the escape is one character, the line separator. In the raw string below it is six plain
  // characters, so the test demands that the writer escapes it.
  d.hostname = "gw\u2028host";
  d.componentId = "id-1";
  d.state = "ready";
  // 1500 milliseconds past the round second gives 21.5Z: trailing zeros of the fraction are
  // dropped.
  d.lastReceivedPing = system_clock::time_point(std::chrono::milliseconds(1700000001500));

  json::Writer w;
  w.BeginObject();
  WriteDebugMembers(w, d);
  w.EndObject();
  // The raw string pieces join into one line without whitespace, so a reordered member or a
  // different number format fails the test.
  EXPECT_EQ(std::move(w).Take(),
            R"({"version":"7.6.0","revision":"abc123","memory":{"Alloc":1,"TotalAlloc":0,"Sys":0,"Lookups":0,)"
            R"("Mallocs":0,"Frees":0,"HeapAlloc":0,"HeapSys":18446744073709551615,"HeapIdle":0,"HeapInuse":0,)"
            R"("HeapReleased":0,"HeapObjects":0,"StackInuse":0,"StackSys":0,"MSpanInuse":0,"MSpanSys":0,)"
            R"("MCacheInuse":0,"MCacheSys":0,"BuckHashSys":0,"GCSys":0,"OtherSys":0,"NextGC":0,"LastGC":0,)"
            R"("PauseTotalNs":24,"NumGC":4294967295,"NumForcedGC":3,"GCCPUFraction":1.5e-7,"EnableGC":false,)"
            R"("DebugGC":true,"PauseNs":null,"PauseEnd":null,"BySize":null},"gcQuantile":{"0":0,"0.25":0.25,)"
            R"("0.5":1e+21,"0.75":0.1,"1":3},"gcLast":-5,"gcSum":0.1,"gcCount":9007199254740993,"CPUs":4,)"
            R"("CPUThreads":17,"runtimeVersion":"g++ 12.2.0","tasks":17,"natsConnected":true,)"
            R"("natsMaxPayload":1048576,"natsServers":["nats://a:4222","nats://\u003cb\u003e\u0026c:4222"],)"
            R"("natsNumSubscriptions":6,"natsInMsgs":10,"natsOutMsgs":11,"natsInBytes":12,"natsOutBytes":13,)"
            R"("natsReconnects":14,"natsReplySubjects":{"inUse":1,"lingering":2,"created":3,"strayDuplicate":4,)"
            R"("strayAfterTimeout":5,"strayUnknown":6},"startedTime":"2023-11-14T22:13:20Z","uptime":"12",)"
            R"("debugFetchDuration":"1.5s","logOutputs":{"errors":[{"Msg":"bad \"x\"",)"
            R"("Timestamp":"2023-11-14T22:13:20.123456789Z"}],"warnings":[],"infos":null,"debugs":null},)"
            R"("configuration":{"log":{"from":"default","value":"warning"},"nats-password":{"from":"argument",)"
            R"("value":"[hidden]"}},"hostname":"gw\u2028host","componentId":"id-1","state":"ready",)"
            R"("lastReceivedPing":"2023-11-14T22:13:21.5Z"})");
}

TEST(ProcessDebug, MemoryFiguresComeFromTheAllocatorWhereThereIsOne) {
  const MemStats m = ReadMemStats();
  // The collector counters stay zero in either kind of build, so they are checked before the
  // branch.
  EXPECT_EQ(m.numGc, 0u);
  EXPECT_EQ(m.pauseTotalNs, 0u);
  // Without the profiler there are no heap figures to compare, and the test ends after checking
  // that the figure is zero, not invented.
  if (!ProfilerAvailable()) {
    EXPECT_EQ(m.heapAlloc, 0u);  // no tcmalloc beside the sanitizer's allocator
    return;
  }
  EXPECT_GT(m.heapAlloc, 0u);
  // Both names report the same number, and memory obtained for the heap can never be less than the
  // part in use.
  EXPECT_EQ(m.alloc, m.heapAlloc);
  EXPECT_GE(m.heapSys, m.heapInuse);
}

}  // namespace
}  // namespace apigw::debuginfo
