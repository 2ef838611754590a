// Operations end to end: the management interface and its health check, the
// standalone profiling listener, the liveness ping and the debug report over
// NATS, and the root supervisor handing the work to an unprivileged copy.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "integration/fake_core.hpp"
#include "integration/gateway_binary.hpp"
#include "integration/http_client.hpp"
#include "integration/process.hpp"
#include "integration/tls_files.hpp"
#include "messaging/nats_wrapper.hpp"
#include "support/loopback.hpp"
#include "support/nats_server.hpp"
#include "support/wait.hpp"

namespace apigw::testing {
namespace {

using namespace std::chrono_literals;
namespace bj = boost::json;

// Boost.JSON keeps members in the order they were parsed, so comparing this list with an expected
// one checks order and completeness together: a missing, extra or moved member fails alike.
std::vector<std::string> Keys(const bj::object& o) {
  std::vector<std::string> keys;
  for (const auto& kv : o) keys.emplace_back(kv.key());
  return keys;
}

// A self-signed certificate and its key in a fresh directory, removed at the end.
// A self-signed RSA certificate and key in a directory of their own.
struct SelfSigned {
  // The key is RSA because the cipher checks in MgmtTLSServesOnlyTLSClients name ECDHE-RSA suites,
  // which need an RSA certificate. A failure does not throw here; made stays false and files.error
  // holds the reason, so each user asserts made first.
  SelfSigned() {
    files = WriteSelfSigned(dir.Path(), /*rsa=*/true);
    made = !dir.Path().empty() && files.error.empty();
  }
  TempDir dir;
  SelfSignedFiles files;
  bool made = false;
  // Both references are bound before the constructor body runs. The body then assigns to files in
  // place, so they show the final paths.
  const std::string& cert = files.cert;
  const std::string& key = files.key;
};

// The status code curl gets for url ("000" when nothing answers), TLS unverified.
std::string CurlStatus(const std::string& url, const std::string& options = "") {
  // The string goes through the shell with url and options unquoted, so neither may hold
  // characters such as & or ; that would split the command. The -m 5 bounds a hanging server,
  // which lets callers poll this inside WaitFor.
  const std::string cmd = "curl -sk -m 5 " + options + " -o /dev/null -w '%{http_code}' " + url + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  // Zero-filled, so a failed popen or an empty read gives "", which matches neither a real status
  // nor "000".
  char buf[16] = {};
  if (p) {
    (void)!fgets(buf, sizeof buf, p);
    pclose(p);
  }
  return buf;
}

// Takes the gateway through connected, disconnected and connected again by stopping and restarting
// its NATS server. The management interface has to answer throughout, with the health status and
// the metrics following the connection.
TEST(Management, HealthFollowsTheNatsConnection) {
  NatsServer nats;
  ASSERT_TRUE(nats.Started());
  const int mgmt = FreeLoopbackPort();
  Background gw(GatewayBinary(),
                {"-nats-server=" + nats.Url(), "-http-host=127.0.0.1",
                 "-http-port=" + std::to_string(FreeLoopbackPort()), "-enable-mgmt", "-mgmt-host=127.0.0.1",
                 "-mgmt-port=" + std::to_string(mgmt), "-nats-reconnect-time=100ms", "-log=info"},
                {});
  // The first 200 shows that the interface listens and that NATS is connected, so the checks below
  // need no waiting of their own.
  ASSERT_TRUE(WaitFor([&] { return HttpDo(mgmt, "GET", "/healthy?check=nats").status == 200; }, 20s))
      << gw.Out() << gw.Err();
  EXPECT_EQ(HttpDo(mgmt, "GET", "/healthy?check=nats").body, R"({"nats":true})");
  EXPECT_NE(gw.Out().find("Starting mgmt interface on (TLS: false): 127.0.0.1:" + std::to_string(mgmt)),
            std::string::npos);
  // A known path with the wrong method gives 405, while the profiling routes, not enabled in this
  // run, give 404.
  EXPECT_EQ(HttpDo(mgmt, "POST", "/healthy").status, 405);
  EXPECT_EQ(HttpDo(mgmt, "GET", "/debug/pprof/").status, 404);

  nats.Stop();
  // Losing NATS must turn the answer into 503, not silence: the interface itself stays up.
  ASSERT_TRUE(WaitFor([&] { return HttpDo(mgmt, "GET", "/healthy?check=nats").status == 503; }, 10s));
  EXPECT_EQ(HttpDo(mgmt, "GET", "/healthy?check=nats").body, R"({"nats":false})");
  // The newlines on both sides pin a whole line of the metrics text: the leading one skips help
  // and type lines that mention the name, the trailing one rejects values that merely begin with
  // 0.
  EXPECT_NE(HttpDo(mgmt, "GET", "/metrics").body.find("\napigw_nats_connected 0\n"), std::string::npos);
  // The gateway learned the server's URL at its start, so recovery depends on the server coming
  // back under that same URL.
  ASSERT_TRUE(nats.Restart());
  EXPECT_TRUE(WaitFor([&] { return HttpDo(mgmt, "GET", "/healthy?check=nats").status == 200; }, 20s));
  const std::string metrics = HttpDo(mgmt, "GET", "/metrics").body;
  EXPECT_NE(metrics.find("\napigw_nats_connected 1\n"), std::string::npos) << metrics;
  // Every connection's: one per request loop, each lost and back once.
  for (const std::string name : {"apigw_nats_disconnects_total", "apigw_nats_reconnects_total"}) {
    const auto at = metrics.find("\n" + name + " ");
    ASSERT_NE(at, std::string::npos) << name;
    // at points to the newline before the name, so the value starts after that newline, the name
    // and one space, hence size() + 2. stod stops at the end of the number and ignores the lines
    // after it.
    EXPECT_GE(std::stod(metrics.substr(at + name.size() + 2)), 1) << name;
  }
}

// The management port is given as the one NATS already listens on, so the bind must fail. The
// gateway has to end by itself, not carry on without management.
TEST(Management, APortInUseEndsTheProcessWithStatusOne) {
  NatsServer nats;
  ASSERT_TRUE(nats.Started());
  const int taken = nats.Port();  // something listens there already
  const auto r = RunProcess(
      GatewayBinary(),
      {"-nats-server=" + nats.Url(), "-http-host=127.0.0.1", "-http-port=" + std::to_string(FreeLoopbackPort()),
       "-enable-mgmt", "-mgmt-host=127.0.0.1", "-mgmt-port=" + std::to_string(taken)},
      {});
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  // The message is looked for on standard output, where the gateway's log goes, not on standard
  // error.
  EXPECT_NE(r.out.find("Failed to start management (no TLS) api-gw interface, listen tcp 127.0.0.1:" +
                       std::to_string(taken) + ": bind: address already in use"),
            std::string::npos)
      << r.out;
}

// Uses curl for the TLS requests and HttpDo for the plain one, so the same health URL is tried
// both ways.
TEST(Management, MgmtTLSServesOnlyTLSClients) {
  NatsServer nats;
  ASSERT_TRUE(nats.Started());
  SelfSigned tls;
  ASSERT_TRUE(tls.made) << tls.files.error;
  const int mgmt = FreeLoopbackPort(), http = FreeLoopbackPort();
  Background gw(GatewayBinary(),
                {"-nats-server=" + nats.Url(), "-http-host=127.0.0.1", "-http-port=" + std::to_string(http),
                 "-enable-mgmt", "-mgmt-host=127.0.0.1", "-mgmt-port=" + std::to_string(mgmt), "-mgmt-tls",
                 "-cert=" + tls.cert, "-key=" + tls.key},
                {{"PATH", "/usr/bin:/bin"}});
  const std::string health = "127.0.0.1:" + std::to_string(mgmt) + "/healthy?check=nats";
  ASSERT_TRUE(WaitFor([&] { return CurlStatus("https://" + health) == "200"; }, 20s, 100ms)) << gw.Out() << gw.Err();
  // The TLS check above has already succeeded, so this failure comes from speaking plain HTTP to
  // the port, not from a gateway still starting up.
  EXPECT_NE(HttpDo(mgmt, "GET", "/healthy?check=nats").status, 200);
  // With mgmt-tls the API listener speaks TLS as well.
  const std::string api = "https://127.0.0.1:" + std::to_string(http) + "/api/v1/accounts";
  // No core is attached to this NATS server, so 503 is the expected reply; any HTTP status shows
  // that the TLS handshake succeeded.
  EXPECT_EQ(CurlStatus(api), "503");
  // Both offer forward-secret AEAD ciphers only.
  for (const std::string& url : {"https://" + health, api}) {
    // Each offered suite lacks one property: ECDHE-RSA-AES128-SHA is forward secret but not AEAD,
    // AES128-GCM-SHA256 is AEAD but uses a static RSA key exchange. The cap at TLS 1.2 matters
    // because --ciphers does not govern TLS 1.3 suites, so a 1.3 handshake would succeed
    // regardless.
    EXPECT_EQ(CurlStatus(url, "--tlsv1.2 --tls-max 1.2 --ciphers ECDHE-RSA-AES128-SHA:AES128-GCM-SHA256"), "000")
        << url;
    // The counterpart shows that the refusal above is due to the suites and not to TLS 1.2 as
    // such.
    EXPECT_NE(CurlStatus(url, "--tlsv1.2 --tls-max 1.2 --ciphers ECDHE-RSA-AES128-GCM-SHA256"), "000") << url;
  }
}

// A connection to 127.0.0.1:port with a request sent: "answered", "closed"
// (by the server, without a reply) or "silent" after 3 seconds.
std::string Newcomer(int port) {
  const int fd = ConnectLoopback(port);
  // The default also covers a failed connect, a failed or short send, and a recv that returns 0 or
  // an error, so a reset counts as closed just like an orderly end.
  std::string outcome = "closed";
  const std::string req = "GET /api/v1/accounts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // MSG_NOSIGNAL is needed because the server may have closed the connection already; a plain send
  // could then kill the test process with SIGPIPE.
  if (fd >= 0 && send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    char buf[64];
    // A poll result of 0 is the timeout: the connection is open but unserved, as it would be when
    // left waiting in the backlog.
    if (poll(&p, 1, 3000) == 0) outcome = "silent";
    else if (recv(fd, buf, sizeof buf, 0) > 0) outcome = "answered";
  }
  if (fd >= 0) close(fd);
  return outcome;
}

// CPU seconds a process has used, user and system.
double CpuSeconds(int pid) {
  // Fields 14 and 15 of /proc/<pid>/stat are user and system time in clock ticks. At 100 ticks a
  // second, 20 and 10 give 0.3 seconds. Splitting at white space holds as long as the program name
  // in field 2 has no space. Empty text gives 0.
  std::istringstream in(ReadText("/proc/" + std::to_string(pid) + "/stat"));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 15 && in >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search resumes one character after each match, so overlapping matches count too: "aa"
  // occurs twice in "aaa".
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// More idle connections than the gateway has descriptors: the management
// interface keeps answering, newcomers to the API are closed at once instead
// of waiting in the backlog, and the gateway neither spins nor floods its log.
TEST(Descriptors, IdleConnectionsCannotStarveTheManagementInterface) {
  // prlimit replaces itself with the gateway through exec, so gw.Pid() is the gateway's own
  // process and CpuSeconds measures the right one.
  NatsServer nats;
  ASSERT_TRUE(nats.Started());
  const int mgmt = FreeLoopbackPort(), http = FreeLoopbackPort();
  // soft = hard: the gateway cannot raise it
  Background gw("/usr/bin/prlimit",
                {"--nofile=256:256", GatewayBinary(), "-nats-server=" + nats.Url(), "-http-host=127.0.0.1",
                 "-http-port=" + std::to_string(http), "-enable-mgmt", "-mgmt-host=127.0.0.1",
                 "-mgmt-port=" + std::to_string(mgmt)},
                {});
  ASSERT_TRUE(WaitFor([&] { return HttpDo(mgmt, "GET", "/healthy?check=nats").status == 200; }, 20s))
      << gw.Out() << gw.Err();

  std::vector<int> idle;
  // With 256 descriptors at most, the gateway cannot hold at least 144 of these 400. The connects
  // succeed all the same, since the kernel completes the handshake before the gateway accepts. The
  // test holds its ends open too, so its own limit must exceed 400.
  for (int i = 0; i < 400; ++i) {
    const int fd = ConnectLoopback(http);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  // Polled because the gateway needs a moment to work through the connections queued before this
  // one; until then a newcomer may be silent.
  EXPECT_TRUE(WaitFor([&] { return Newcomer(http) == "closed"; }, 10s, 100ms));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(HttpDo(mgmt, "GET", "/healthy?check=nats").status, 200) << i;
  const double cpu = CpuSeconds(gw.Pid());
  std::this_thread::sleep_for(1s);
  // An accept loop that keeps failing and retrying would use close to a full CPU second in this
  // one-second window, well above 0.3.
  EXPECT_LT(CpuSeconds(gw.Pid()) - cpu, 0.3);

  for (int fd : idle) close(fd);
  // Closing the idle connections must free room without a restart. Any reply counts, whatever its
  // status.
  EXPECT_TRUE(WaitFor([&] { return Newcomer(http) == "answered"; }, 10s, 100ms));
  EXPECT_TRUE(gw.Running()) << gw.Err();
  const std::string out = gw.Out();
  EXPECT_GE(Count(out, "the most allowed; closing new connections"), 1u) << out;
  // One warning for each connection turned away would exceed 140 lines, so a limit of 15 tells
  // throttled logging from a flood.
  EXPECT_LE(Count(out, "WARN"), 15u) << out;  // at most a line a second
}

// Management stays off here, so the profiling routes have to come from the listener that -pprof
// opens.
TEST(Pprof, StandaloneListenerServesTheProfilingRoutesOnly) {
  NatsServer nats;
  ASSERT_TRUE(nats.Started());
  const int pprof = FreeLoopbackPort();
  Background gw(GatewayBinary(),
                {"-nats-server=" + nats.Url(), "-http-host=127.0.0.1",
                 "-http-port=" + std::to_string(FreeLoopbackPort()), "-pprof=127.0.0.1:" + std::to_string(pprof)},
                {});
  ASSERT_TRUE(WaitFor([&] { return HttpDo(pprof, "GET", "/debug/pprof/").status == 200; }, 20s))
      << gw.Out() << gw.Err();
  const auto cmdline = HttpDo(pprof, "GET", "/debug/pprof/cmdline");
  EXPECT_EQ(cmdline.status, 200);
  // The arguments are separated by NUL bytes, and the leading one shows that the text starts an
  // argument. The length must be given, as a plain C string would end at that first byte: 1 for
  // the NUL plus 17 characters make 18.
  EXPECT_NE(cmdline.body.find(std::string("\0-pprof=127.0.0.1:", 18)), std::string::npos);
  EXPECT_EQ(HttpDo(pprof, "GET", "/healthy").status, 404);
  // The binary under test is the sanitizer build, which has no profiler; a
  // Release build answers with a gperftools profile instead.
  const auto cpu = HttpDo(pprof, "GET", "/debug/pprof/profile?seconds=1");
  EXPECT_TRUE(cpu.status == 200 || cpu.status == 501) << cpu.status;
  if (cpu.status == 501) {
    EXPECT_NE(cpu.body.find("built without gperftools"), std::string::npos);
  }
}

// Learns the gateway's component id from its ping, asks for the report on the subject built from
// that id, then sends one API request and asks again to see it counted.
TEST(Debug, ReportOverNatsHasEveryMemberInOrder) {
  NatsServer nats;
  ASSERT_TRUE(nats.Started());
  FakeCore core(nats.Url());
  // These two sessions are what the report's "sessions" count must show further down.
  core.AddSession("sess-1");
  core.AddSession("sess-2");
  auto nc = messaging::ConnectNats(nats.Url(), {});
  ASSERT_TRUE(nc);
  // The component id is announced in the ping.
  std::mutex mu;
  std::string ping;
  // Subscribed before the gateway starts, because NATS does not keep messages for late
  // subscribers. The handler may run on another thread, hence the lock. mu and ping are declared
  // before sub, so they outlive it.
  auto sub = (*nc)->Subscribe("v1.ping.ping", [&](messaging::Msg& m) {
    std::lock_guard lock(mu);
    ping = m.data;
  });
  ASSERT_TRUE(sub);
  const int http = FreeLoopbackPort();
  Background gw(
      GatewayBinary(),
      {"-nats-server=" + nats.Url(), "-http-host=127.0.0.1", "-http-port=" + std::to_string(http), "-log=info"}, {});
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard lock(mu);
        return !ping.empty();
      },
      20s))
      << gw.Out() << gw.Err();
  // A 401 instead of the 503 seen without a core shows that the gateway has reached FakeCore, so
  // the figures that depend on it can be checked.
  ASSERT_TRUE(WaitFor([&] { return HttpDo(http, "GET", "/api/v1/accounts").status == 401; }, 20s));
  bj::object announced;
  {
    std::lock_guard lock(mu);
    announced = bj::parse(ping).as_object();
  }
  char host[256] = {};
  // gethostname need not terminate a name it cuts off; the last byte is left out of the size and
  // stays zero.
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(Keys(announced), (std::vector<std::string>{"Component", "ComponentID", "Hostname", "Valid", "Version"}));
  EXPECT_EQ(announced.at("Component").as_string(), "api-gw");
  EXPECT_EQ(announced.at("Hostname").as_string(), host);
  EXPECT_FALSE(announced.at("Valid").as_bool());
  EXPECT_EQ(announced.at("Version").as_string(), "7.6.0");
  const std::string id(announced.at("ComponentID").as_string());
  // Asserted before use, because the id becomes part of the request subject; a wrong one would
  // surface later as an unexplained timeout.
  ASSERT_EQ(id.size(), 22u);

  auto reply = (*nc)->RequestMsg("v1.apigw." + id + ".debug", "tester", "_INBOX.test-debug", Duration(10s));
  ASSERT_TRUE(reply) << reply.error().Message();
  const auto report = bj::parse(reply->data).as_object();
  EXPECT_EQ(Keys(report), (std::vector<std::string>{"version",        "revision",       "memory",
                                                    "gcQuantile",     "gcLast",         "gcSum",
                                                    "gcCount",        "CPUs",           "CPUThreads",
                                                    "runtimeVersion", "tasks",          "natsConnected",
                                                    "natsMaxPayload", "natsServers",    "natsNumSubscriptions",
                                                    "natsInMsgs",     "natsOutMsgs",    "natsInBytes",
                                                    "natsOutBytes",   "natsReconnects", "natsReplySubjects",
                                                    "startedTime",    "uptime",         "debugFetchDuration",
                                                    "logOutputs",     "configuration",  "hostname",
                                                    "componentId",    "state",          "lastReceivedPing",
                                                    "sessions",       "publicKeys",     "apiInfo"}));
  EXPECT_EQ(report.at("version").as_string(), "7.6.0");
  EXPECT_EQ(report.at("revision").as_string().size(), 40u);
  EXPECT_EQ(report.at("memory").as_object().size(), 32u);
  EXPECT_EQ(report.at("gcCount").as_int64(), 0);
  EXPECT_TRUE(report.at("natsConnected").as_bool());
  // 1 MiB, the default payload limit of a NATS server, which the gateway learns when it connects.
  EXPECT_EQ(report.at("natsMaxPayload").as_int64(), 1048576);
  EXPECT_GE(report.at("natsNumSubscriptions").as_int64(), 2);  // pushes and debug at least
  // to_number accepts any JSON number that fits, whereas as_int64 insists on the signed kind.
  EXPECT_GT(report.at("natsOutMsgs").to_number<std::int64_t>(), 0);
  EXPECT_EQ(report.at("natsReconnects").to_number<std::int64_t>(), 0);
  const std::string started(report.at("startedTime").as_string());
  EXPECT_EQ(started.back(), 'Z');
  // The form YYYY-MM-DDThh:mm:ssZ has 20 characters with the T at index 10. A shorter string
  // yields a blank, so the check fails instead of reading past the end.
  EXPECT_EQ(started.size() >= 20 ? started[10] : ' ', 'T');
  // The uptime is a string of digits, not a JSON number; as_string below would throw on another
  // kind.
  ASSERT_TRUE(report.at("uptime").is_string());
  const std::string uptime(report.at("uptime").as_string());
  EXPECT_FALSE(uptime.empty());
  EXPECT_EQ(uptime.find_first_not_of("0123456789"), std::string::npos) << uptime;
  EXPECT_EQ(report.at("debugFetchDuration").as_string(), "");
  EXPECT_EQ(Keys(report.at("logOutputs").as_object()),
            (std::vector<std::string>{"errors", "warnings", "infos", "debugs"}));
  const auto& config = report.at("configuration").as_object();
  // Each setting is reported with its origin: log and http-host were passed on the command line
  // above, while mgmt-port was not and shows its default.
  EXPECT_EQ(bj::serialize(config.at("log")), R"({"from":"argument","value":"info"})");
  EXPECT_EQ(bj::serialize(config.at("http-host")), R"({"from":"argument","value":"127.0.0.1"})");
  EXPECT_EQ(bj::serialize(config.at("mgmt-port")), R"({"from":"default","value":"8092"})");
  EXPECT_EQ(report.at("hostname").as_string(), host);
  EXPECT_EQ(report.at("componentId").as_string(), "");
  EXPECT_EQ(report.at("state").as_string(), "");
  EXPECT_TRUE(report.at("lastReceivedPing").is_null());
  EXPECT_EQ(report.at("sessions").as_int64(), 2);
  EXPECT_EQ(report.at("publicKeys").as_int64(), 1);
  // The unauthenticated polls above were answered with 401 and must not have been counted as
  // dispatches.
  EXPECT_EQ(bj::serialize(report.at("apiInfo")), R"({"Subjects":{}})");

  // A dispatch shows up in the timing.
  EXPECT_EQ(HttpDo(http, "GET", "/api/v1/accounts", {{"Authorization", "Bearer " + core.AccessToken("sess-1")}}).status,
            200);
  // Uses a reply subject of its own, so an answer to the first request cannot be taken for this
  // one.
  auto again = (*nc)->RequestMsg("v1.apigw." + id + ".debug", "tester", "_INBOX.test-debug2", Duration(10s));
  ASSERT_TRUE(again);
  const auto subjects = bj::parse(again->data).at("apiInfo").at("Subjects").as_object();
  // The one authorized request gives exactly one subject with a count of one, which also shows
  // that asking for the report is not counted.
  ASSERT_EQ(subjects.size(), 1u) << again->data;
  EXPECT_EQ(subjects.begin()->value().at("Requests").as_int64(), 1);
}

// Root starts: the supervisor. Needs root to create the account and switch to it.
class RootSupervisor : public ::testing::Test {
 protected:
  static constexpr const char* kAccount = "apigw-test";

  // The skip returns from here, and the test body is then not run, so the later steps may rely on
  // being root.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the privilege drop needs the tests to run as root";
    // A system account as a package would create it; kept for later runs.
    // Tests running in parallel may race to create it: whoever loses sees it.
    const std::string ensure = std::string("for i in 1 2 3 4 5; do getent passwd ") + kAccount +
                               " >/dev/null && exit 0; useradd --system --no-create-home --shell /usr/sbin/nologin "
                               "--user-group " +
                               kAccount + " 2>/dev/null; sleep 0.2; done; exit 1";
    // The result of useradd is ignored and getent alone decides. A run that loses the race sees
    // useradd fail, sleeps 0.2 seconds and finds the account on its next pass; five passes bound
    // the wait.
    ASSERT_EQ(std::system(ensure.c_str()), 0);
    ASSERT_TRUE(tls_.made);
    // Only root may read the key, and the account may not even enter the directory.
    ASSERT_EQ(chmod(tls_.key.c_str(), 0600), 0);
    ASSERT_EQ(chmod(tls_.dir.Path().c_str(), 0700), 0);
    ASSERT_TRUE(nats_.Started());
  }
  // The arguments for a start that drops to the test account. Tests append TLS options, or put a
  // launcher in front.
  std::vector<std::string> Args(int http) const {
    return {"-nats-server=" + nats_.Url(), "-http-host=127.0.0.1", "-http-port=" + std::to_string(http),
            std::string("-user=") + kAccount, std::string("-group=") + kAccount};
  }

  // The supervisor's one child.
  static int Child(int pid) {
    // The kernel lists the children of the main thread separated by spaces, and atoi takes the
    // first. An empty list gives 0, which callers rule out with ASSERT_GT before using the pid in
    // kill or in a path.
    const std::string children =
        ReadText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    return std::atoi(children.c_str());
  }

  // Whether uid can open path for reading (tried in a child that becomes uid).
  static bool ReadableBy(uid_t uid, gid_t gid, const std::string& path) {
    // The identity change cannot be undone, so it happens in a forked child. Groups go first and
    // the user last, since after setuid the process may no longer change its groups. _exit keeps
    // the child from running the test program's exit handlers and flushing its copied buffers.
    const pid_t pid = fork();
    if (pid == 0)
      _exit(setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 && open(path.c_str(), O_RDONLY) >= 0
                ? 0
                : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  static std::string StatusLine(int pid, const std::string& field) {
    std::istringstream in(ReadText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind(field + ":", 0) == 0) return line;
    return "";
  }

  // Ends a copy left behind by its killed supervisor, and waits until it has.
  static void StopCopy(int child) {
    // The copy is a child of the supervisor, not of the test, so waitpid cannot be used and /proc
    // is polled instead. State Z counts as ended, because a zombie's entry remains until its
    // parent reaps it. If the copy has already gone, the kill does nothing and the wait ends at
    // once.
    kill(child, SIGTERM);
    EXPECT_TRUE(WaitFor(
        [&] {
          return access(("/proc/" + std::to_string(child)).c_str(), F_OK) != 0 ||
                 StatusLine(child, "State").find('Z') != std::string::npos;
        },
        10s));
  }

  NatsServer nats_;
  SelfSigned tls_;
};

// Covers the whole handover: the supervisor stays root, its copy runs as the account, and HTTPS
// works with a key that the account itself cannot open.
TEST_F(RootSupervisor, TheUnprivilegedCopyServesHTTPSWithTheRootOnlyKey) {
  const int http = FreeLoopbackPort();
  auto args = Args(http);
  args.insert(args.end(), {"-tls", "-cert=" + tls_.cert, "-key=" + tls_.key});
  Background gw(GatewayBinary(), args, {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}}, As::kRoot);
  const std::string url = "https://127.0.0.1:" + std::to_string(http) + "/api/v1/accounts";
  ASSERT_TRUE(WaitFor([&] { return CurlStatus(url) == "503"; }, 30s, 100ms)) << gw.Out() << gw.Err();

  const passwd* account = getpwnam(kAccount);
  ASSERT_NE(account, nullptr);
  const int child = Child(gw.Pid());
  ASSERT_GT(child, 0);
  const std::string uid = std::to_string(account->pw_uid);
  // The four numbers are the real, effective, saved and file system user ids. All must be the
  // account's: a saved id of 0 would let the copy become root again.
  EXPECT_EQ(StatusLine(child, "Uid"), "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid);
  EXPECT_EQ(StatusLine(gw.Pid(), "Uid"), "Uid:\t0\t0\t0\t0");
  EXPECT_EQ(ReadText("/proc/" + std::to_string(child) + "/comm"), "apigw\n");  // named like the program
  const std::string env = ReadText("/proc/" + std::to_string(child) + "/environ");
  // The environment is NUL-separated, and the pattern includes the closing NUL, 31 characters plus
  // 1, so the value must be exactly "true".
  EXPECT_NE(env.find(std::string("TOLMERE_CONTROLLER_FD_READ=true\0", 32)), std::string::npos);
  // The account cannot open the key: the copy read the handed-over descriptor.
  EXPECT_FALSE(ReadableBy(account->pw_uid, account->pw_gid, tls_.key));
  EXPECT_EQ(gw.Err(), "");

  // The supervisor passes the stop on and ends with its copy.
  EXPECT_EQ(gw.Stop(), 0);
  EXPECT_EQ(CurlStatus(url), "000");
  StopCopy(child);
}

TEST_F(RootSupervisor, WithoutTLSNothingIsHandedOver) {
  const int http = FreeLoopbackPort();
  auto args = Args(http);
  // These go in front because prlimit is the program started: its own option, then the gateway's
  // path, then the gateway's arguments. The soft limit of 1024 below the hard 4096 leaves room for
  // the raise checked below.
  args.insert(args.begin(), {"--nofile=1024:4096", GatewayBinary()});
  Background gw("/usr/bin/prlimit", args, {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}}, As::kRoot);
  ASSERT_TRUE(WaitFor([&] { return HttpDo(http, "GET", "/api/v1/accounts").status == 503; }, 30s))
      << gw.Out() << gw.Err();
  const int child = Child(gw.Pid());
  ASSERT_GT(child, 0);
  const std::string env = ReadText("/proc/" + std::to_string(child) + "/environ");
  EXPECT_EQ(env.find("TOLMERE_CONTROLLER_FD_READ"), std::string::npos);
  // The same environment, but for the variables tcmalloc (Release builds)
  // sets in the supervisor for the C++ library, which the copy inherits.
  const auto without_allocator_setting = [](const std::string& text) {
    std::string out;
    std::istringstream in(text);
    // Splits at the NUL bytes and puts one back after each kept variable, so the order and the
    // exact contents still count in the comparison.
    for (std::string var; std::getline(in, var, '\0');)
      if (!var.starts_with("GLIBCXX_FORCE_NEW=") && !var.starts_with("GLIBCPP_FORCE_NEW=")) out += var + '\0';
    return out;
  };
  // /proc/<pid>/environ shows what a process was started with. Variables the supervisor sets later
  // therefore appear in the copy's text but not in its own, which is why the filter is applied to
  // both.
  EXPECT_EQ(without_allocator_setting(env),
            without_allocator_setting(ReadText("/proc/" + std::to_string(gw.Pid()) + "/environ")));
  // The supervisor raised its descriptor limit, and the copy has it too.
  for (int pid : {gw.Pid(), child}) {
    // The two columns are the soft and the hard limit. Having started at 1024, a soft limit of
    // 4096 shows the raise.
    EXPECT_TRUE(std::regex_search(ReadText("/proc/" + std::to_string(pid) + "/limits"),
                                  std::regex("Max open files +4096 +4096 ")))
        << pid;
  }
  gw.Stop();
  StopCopy(child);
}

// Covers failures in the supervisor itself, an unknown user and root as the target, and failures
// in the copy, a bad option and an occupied port. All must end in status 1.
TEST_F(RootSupervisor, FailuresEndWithStatusOne) {
  const std::string base = "-nats-server=" + nats_.Url();
  struct Case {
    std::vector<std::string> args;
    // A part of the expected standard error, not the whole of it, since the copy and the
    // supervisor may both write there.
    std::string err;
  } cases[] = {
      {{base, "-user=no-such-user-apigw", "-group=root"},
       "failed to get uid:guid, user: unknown user no-such-user-apigw,exit status 2\n"},
      {{base, "-user=root", "-group=root"}, "failed to drop privileges, cannot use root(0) as user\n"},
      // the copy fails in its own start-up; the supervisor reports its status
      {{base, std::string("-user=") + kAccount, std::string("-group=") + kAccount, "-trusted-proxy-cidrs=bad"},
       "invalid trusted-proxy-cidrs: "},
      // the copy cannot listen on its API port
      {{base, std::string("-user=") + kAccount, std::string("-group=") + kAccount, "-http-host=127.0.0.1",
        "-http-port=" + std::to_string(nats_.Port())},
       "failed to drop privileges, exit status 1\n"},
  };
  for (const auto& c : cases) {
    const auto r = RunProcess(GatewayBinary(), c.args, {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}}, 30s, As::kRoot);
    EXPECT_EQ(r.exitStatus, 1) << c.args.back();
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // Repeats the bad option case to check the supervisor's side. The table looked for the copy's
  // own complaint; here the supervisor must add the exit status, once on standard error with a
  // comma and once in the log on standard output without it.
  const auto copy_failed = RunProcess(
      GatewayBinary(),
      {base, std::string("-user=") + kAccount, std::string("-group=") + kAccount, "-trusted-proxy-cidrs=bad"},
      {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}}, 30s, As::kRoot);
  EXPECT_NE(copy_failed.err.find("failed to drop privileges, exit status 1\n"), std::string::npos) << copy_failed.err;
  EXPECT_NE(copy_failed.out.find("failed to drop privileges exit status 1"), std::string::npos) << copy_failed.out;
}

}  // namespace
}  // namespace apigw::testing
