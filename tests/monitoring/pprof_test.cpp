// The profiling routes as a listener serves them. In sanitizer builds there
// is no gperftools: the profile routes must say so plainly (501).
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "debuginfo/pprof.hpp"
#include "monitoring/serving.hpp"

namespace apigw::monitoring {
namespace {

class PprofTest : public ServingTest {
 protected:
  // The routes must be added before the router is moved into the listener. Port 0 lets the system
  // pick a free port, which Do later reads back from the listener. Start comes last because it
  // expects a listener that already serves and then runs io_ on its threads.
  void SetUp() override {
    http::Router router;
    debuginfo::AddPprofRoutes(router);
    auto listener = std::make_unique<Listener>(io_, std::move(router), nullptr);
    ASSERT_TRUE(listener->Listen("127.0.0.1:0"));
    listener->Serve(nullptr);
    Start(std::move(listener));
  }
};

TEST_F(PprofTest, IndexCmdlineTraceAndUnknownNames) {
  const auto index = Do("GET", "/debug/pprof/");
  EXPECT_EQ(index.status, 200);
  // The match stops after the name, with no closing quote, so a link that carries a query after
  // the name passes too.
  for (const char* name : {"cmdline", "heap", "profile", "symbol", "trace"})
    EXPECT_NE(index.body.find(std::string("href=\"") + name), std::string::npos) << name;
  EXPECT_EQ(Do("POST", "/debug/pprof/").status, 405);

  // Server and test share one process, so this file holds exactly the arguments the route should
  // report. The NULs between arguments stay in both strings and are compared as well.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream own;
  own << in.rdbuf();
  std::string args = own.str();
  args.pop_back();  // the trailing NUL
  const auto cmdline = Do("GET", "/debug/pprof/cmdline");
  EXPECT_EQ(cmdline.status, 200);
  EXPECT_EQ(cmdline.body, args);

  // A known but unsupported profile answers 501, whereas a name the routes do not know gets 404.
  const auto trace = Do("GET", "/debug/pprof/trace?seconds=1");
  EXPECT_EQ(trace.status, 501);
  EXPECT_NE(trace.body.find("not supported"), std::string::npos);
  const auto unknown = Do("GET", "/debug/pprof/goroutine");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "Unknown profile\n");
}

TEST_F(PprofTest, SymbolNamesAddresses) {
  EXPECT_EQ(Do("GET", "/debug/pprof/symbol").body, "num_symbols: 1\n");
  char addr[32];
  // The # flag adds the 0x prefix that the reply repeats. The query joins two addresses with a
  // plus sign, and the expected body has one line, so 0x1 adds nothing to the answer. POST sends
  // the address in the body instead.
  std::snprintf(addr, sizeof addr, "%#lx", reinterpret_cast<unsigned long>(&::natsConnection_Publish));
  const std::string expected = std::string(addr) + " natsConnection_Publish\n";
  EXPECT_EQ(Do("GET", std::string("/debug/pprof/symbol?") + addr + "+0x1").body, expected);
  EXPECT_EQ(Do("POST", "/debug/pprof/symbol", addr).body, expected);
  EXPECT_EQ(Do("PUT", "/debug/pprof/symbol").status, 405);
}

TEST_F(PprofTest, ProfilesComeFromGperftoolsWhereLinked) {
  const auto cpu = Do("GET", "/debug/pprof/profile?seconds=1");
  const auto heap = Do("GET", "/debug/pprof/heap");
  if (!debuginfo::ProfilerAvailable()) {
    for (const auto* r : {&cpu, &heap}) {
      EXPECT_EQ(r->status, 501);
      EXPECT_EQ(r->body, "profiling is not available in this build (built without gperftools)\n");
    }
    // Without the profiler there is no profile data, so the header checks below must not run.
    return;
  }
  ASSERT_EQ(cpu.status, 200);
  EXPECT_EQ(cpu.Field("Content-Type"), "application/octet-stream");
  // gperftools' CPU profile header: words 0, 3 (header words), 0, period, 0
  ASSERT_GE(cpu.body.size(), 5 * sizeof(std::uintptr_t));
  // Copying avoids reading words through a char pointer that may not be aligned for them. The size
  // check above guarantees that five words are there.
  std::uintptr_t header[5];
  std::memcpy(header, cpu.body.data(), sizeof header);
  EXPECT_EQ(header[0], 0u);
  EXPECT_EQ(header[1], 3u);
  EXPECT_GT(header[3], 0u);
  EXPECT_EQ(heap.status, 200);
}

}  // namespace
}  // namespace apigw::monitoring
