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

// Boost.JSON objects keep insertion order, so comparing the returned list checks the order of the
// members as well as their presence.
std::vector<std::string> Keys(const boost::json::object& o) {
  std::vector<std::string> keys;
  for (const auto& kv : o) keys.emplace_back(kv.key());
  return keys;
}

TEST(ProcessDebug, EveryMemberInOrder) {
  testing::NatsServer server;
  ASSERT_TRUE(server.Started());
  auto nc = messaging::ConnectNats(server.Url(), {});
  // Stops before nc->get() below, which needs a connection.
  ASSERT_TRUE(nc) << nc.error().message();

  Debug d;
  ProcessDebug(d, nc->get());
  // The fixed values are set after ProcessDebug so that nothing it fills in can replace them.
  d.Version = "7.6.0";
  d.StartedTime = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  d.Uptime = "12";
  d.Configuration["log"] = {"default", "warning"};
  d.Hostname = "gw-host";
  // Six different numbers, so that two swapped members would show up in the comparison.
  d.NatsReplySubjects = {.inUse = 1, .lingering = 2, .created = 3, .strayDuplicate = 4, .strayAfterTimeout = 5,
                         .strayUnknown = 6};
  // WriteDebugMembers writes members without the enclosing braces, so the caller opens and closes
  // the object.
  json::Writer w;
  w.BeginObject();
  WriteDebugMembers(w, d);
  w.EndObject();
  const std::string text = std::move(w).Take();
  const auto v = boost::json::parse(text);
  // A reference into v, which therefore has to stay alive for the checks below.
  const auto& o = v.as_object();

  EXPECT_EQ(Keys(o), (std::vector<std::string>{
                         "version", "revision", "memory", "gcQuantile", "gcLast", "gcSum", "gcCount", "CPUs",
                         "CPUThreads", "runtimeVersion", "tasks", "natsConnected", "natsMaxPayload", "natsServers",
                         "natsNumSubscriptions", "natsInMsgs", "natsOutMsgs", "natsInBytes", "natsOutBytes",
                         "natsReconnects", "natsReplySubjects", "startedTime", "uptime", "debugFetchDuration", "logOutputs",
                         "configuration", "hostname", "componentId", "state", "lastReceivedPing"}));
  EXPECT_EQ(Keys(o.at("memory").as_object()),
            (std::vector<std::string>{"Alloc", "TotalAlloc", "Sys", "Lookups", "Mallocs", "Frees", "HeapAlloc",
                                      "HeapSys", "HeapIdle", "HeapInuse", "HeapReleased", "HeapObjects",
                                      "StackInuse", "StackSys", "MSpanInuse", "MSpanSys", "MCacheInuse",
                                      "MCacheSys", "BuckHashSys", "GCSys", "OtherSys", "NextGC", "LastGC",
                                      "PauseTotalNs", "NumGC", "NumForcedGC", "GCCPUFraction", "EnableGC",
                                      "DebugGC", "PauseNs", "PauseEnd", "BySize"}));
  EXPECT_TRUE(o.at("memory").at("BySize").is_null());
  EXPECT_EQ(Keys(o.at("gcQuantile").as_object()), (std::vector<std::string>{"0", "0.25", "0.5", "0.75", "1"}));
  // The processor, thread and task figures depend on the machine and the moment, so only lower
  // bounds can be checked.
  EXPECT_GE(o.at("CPUs").as_int64(), 1);
  EXPECT_GE(o.at("CPUThreads").as_int64(), 2);  // this thread and the client's
  EXPECT_GE(o.at("tasks").as_int64(), 1);
  EXPECT_TRUE(o.at("natsConnected").as_bool());
  EXPECT_EQ(o.at("natsMaxPayload").as_int64(), 1048576);  // nats-server's default
  ASSERT_EQ(o.at("natsServers").as_array().size(), 1u);
  // The port alone identifies the server started for this test, whatever form the rest of the URL
  // takes.
  EXPECT_NE(std::string(o.at("natsServers").as_array()[0].as_string()).find(std::to_string(server.Port())),
            std::string::npos);
  EXPECT_EQ(boost::json::serialize(o.at("natsReplySubjects")),
            R"({"inUse":1,"lingering":2,"created":3,"strayDuplicate":4,"strayAfterTimeout":5,"strayUnknown":6})");
  // 1700000000 seconds after the epoch, written in UTC with no fraction.
  EXPECT_EQ(o.at("startedTime").as_string(), "2023-11-14T22:13:20Z");
  EXPECT_EQ(o.at("uptime").as_string(), "12");
  EXPECT_EQ(o.at("debugFetchDuration").as_string(), "");
  EXPECT_TRUE(o.at("logOutputs").is_object());
  // Of the pair {"default", "warning"} set above, the first becomes "from" and the second "value".
  EXPECT_EQ(boost::json::serialize(o.at("configuration")), R"({"log":{"from":"default","value":"warning"}})");
  EXPECT_EQ(o.at("componentId").as_string(), "");
  EXPECT_EQ(o.at("state").as_string(), "");
  // A time that was never set is written as null, whereas unset texts such as "state" are written
  // as empty strings.
  EXPECT_TRUE(o.at("lastReceivedPing").is_null());
}

TEST(ProcessDebug, MemoryFiguresComeFromTheAllocatorWhereThereIsOne) {
  const MemStats m = ReadMemStats();
  // The process has no garbage collector to report on, so these stay zero in both kinds of build
  // and are checked before the two part ways.
  EXPECT_EQ(m.NumGC, 0u);
  EXPECT_EQ(m.PauseTotalNs, 0u);
  if (!ProfilerAvailable()) {
    EXPECT_EQ(m.HeapAlloc, 0u);  // no tcmalloc beside the sanitizer's allocator
    return;
  }
  EXPECT_GT(m.HeapAlloc, 0u);
  EXPECT_EQ(m.Alloc, m.HeapAlloc);
  // Only an inequality holds here, because memory obtained from the system also includes pages
  // that are idle.
  EXPECT_GE(m.HeapSys, m.HeapInuse);
}

}  // namespace
}  // namespace apigw::debuginfo
