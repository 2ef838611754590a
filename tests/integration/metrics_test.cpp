// /metrics on the management interface: the text passes promtool, and the
// figures move with what the gateway did between two scrapes (requests by
// route template, token checks by outcome, calls to the core by subject,
// timeouts, the invalidation fan-out), over plain HTTP and TLS.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <regex>
#include <string>

#include "ds/basic_invalidation_data.hpp"
#include "integration/fake_core.hpp"
#include "integration/gateway_binary.hpp"
#include "integration/http_client.hpp"
#include "integration/process.hpp"
#include "integration/tls_files.hpp"
#include "json/codec.hpp"
#include "support/loopback.hpp"
#include "support/nats_server.hpp"
#include "support/wait.hpp"

namespace apigw::testing {
namespace {

using namespace std::chrono_literals;

// Every sample of a scrape: the series as written (name and labels) to its value.
using Samples = std::map<std::string, double>;

// Cuts the text into lines and splits each sample at its last space, because label values may
// contain spaces themselves: 'apigw_nats_connected 1' becomes that name mapped to 1. Comment lines
// and lines without a space are skipped; a value that is not a number makes stod throw. A last
// line without a newline is still read.
Samples Parse(const std::string& text) {
  Samples out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const std::size_t space = line.rfind(' ');
    if (space == std::string::npos) continue;
    out[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return out;
}

// The value of a series, -1 when the scrape does not have it.
double Value(const Samples& s, const std::string& series) {
  // -1 keeps a series that is absent apart from one exported as 0; some expectations below rely on
  // the difference.
  auto it = s.find(series);
  return it == s.end() ? -1 : it->second;
}

// promtool's verdict on the text: its output, empty when it found nothing.
std::string Promtool(const std::string& text) {
  TempDir dir;
  const std::string path = dir.Path() + "/metrics.txt";
  // If the file cannot be written, the shell's redirection below fails too, so the verdict is not
  // empty and the caller's expectation fails.
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  // The echoed exit status joins the tool's output, so only a silent success yields exactly
  // 'status 0'. A warning, a non-zero status or a missing promtool all leave other text, which is
  // returned for the failure message.
  const std::string cmd = "promtool check metrics < " + path + " 2>&1; echo \"status $?\"";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out == "status 0\n" ? "" : out;
}

bool SendAll(int fd, const std::string& bytes) {
  // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE that
  // would end the test process. A partial send counts as a failure.
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// What arrives until the peer closes or 5 s pass.
std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  // recv gives 0 when the peer closes and -1 on an error; both end the loop, and what had arrived
  // by then is returned.
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// One NATS server, core, agent set and gateway serve all tests of the suite, so counters carry
// over from one test to the next. Tests therefore compare two scrapes instead of expecting
// absolute counts.
class Metrics : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nats_ = new NatsServer();
    ASSERT_TRUE(nats_->Started());
    core_ = new FakeCore(nats_->Url());
    core_->AddSession("admin");
    core_->On("v1.kernos.account.all", [](const messaging::Msg&) { return std::string(R"({"RespData":[]})"); });
    core_->On("v1.kernos.account.read", [](const messaging::Msg&) { return std::nullopt; });  // never answers
    // example.com is served by a1, which answers, and a3, which fails every attempt.
    ds::BasicInvalidationData routing;
    routing.agents = {{1, "a1", "a1"}, {3, "a3", "a3"}};
    routing.domainToAgents["example.com"] = routing.agents;
    // Serialised once and captured by value, since the reply function runs long after this local
    // routing data is gone.
    const std::string routingJSON = json::Marshal(routing);
    core_->On("v1.kernos.invalidationbasic.all", [routingJSON](const messaging::Msg&) { return routingJSON; });

    agents_ = new FakeAgents(nats_->Url(), "a1,a3:fail=503");
    ASSERT_TRUE(agents_->Ready());

    port_ = FreeLoopbackPort();
    mgmt_ = FreeLoopbackPort();
    // The short NATS timeout keeps the call that the core never answers down to about 300 ms.
    gw_ = new Background(
        GatewayBinary(),
        {"-nats-server=" + nats_->Url(), "-http-host=127.0.0.1", "-http-port=" + std::to_string(port_), "-enable-mgmt",
         "-mgmt-host=127.0.0.1", "-mgmt-port=" + std::to_string(mgmt_), "-nats-timeout=300ms", "-log=warning"},
        {});
    // A 200 needs the gateway listening, connected to NATS and holding a snapshot with the admin
    // session, so the tests start from a serving gateway. These warm-up calls are counted as well.
    ASSERT_TRUE(WaitFor([] { return Get("/api/v1/accounts", Auth()).status == 200; }, 20s)) << gw_->Out() << gw_->Err();
  }
  static void TearDownTestSuite() {
    // The reverse of the start order: the gateway goes before the core and agents it talks to, and
    // the NATS server goes last.
    delete gw_;
    delete agents_;
    delete core_;
    delete nats_;
  }

  static Headers Auth() { return {{"Authorization", "Bearer " + core_->AccessToken("admin")}}; }
  static HttpReply Get(const std::string& target, const Headers& h = {}) { return HttpDo(port_, "GET", target, h); }
  // Scrapes go to the management port, apart from the API traffic that is being counted.
  static std::string Scrape() {
    const HttpReply r = HttpDo(mgmt_, "GET", "/metrics");
    EXPECT_EQ(r.status, 200);
    auto type = r.headers.find("content-type");
    EXPECT_TRUE(type != r.headers.end() && type->second == "text/plain; version=0.0.4; charset=utf-8");
    return r.body;
  }

  static inline NatsServer* nats_ = nullptr;
  static inline FakeCore* core_ = nullptr;
  static inline FakeAgents* agents_ = nullptr;
  static inline Background* gw_ = nullptr;
  static inline int port_ = 0;
  static inline int mgmt_ = 0;
};

// Scrapes, makes seven API calls with known outcomes, scrapes again and checks the differences. A
// call added or removed here changes several of the expected figures below.
TEST_F(Metrics, CountersMoveWithWhatTheGatewayDid) {
  const std::string first = Scrape();
  EXPECT_EQ(Promtool(first), "");
  const Samples before = Parse(first);

  // Series are looked up as exact text, so label names, their order and their quoting must match
  // what the gateway writes; a reordered label would read as absent.
  const std::string listed =
      R"(apigw_http_requests_total{method="GET",route="/api/{apiVersion}/accounts",status_class="2xx"})";
  const std::string read =
      R"(apigw_http_requests_total{method="GET",route="/api/{apiVersion}/accounts/{id}",status_class="5xx"})";
  const std::string unmatched = R"(apigw_http_requests_total{method="GET",route="unmatched",status_class="4xx"})";
  const std::string refused =
      R"(apigw_http_requests_total{method="GET",route="/api/{apiVersion}/accounts",status_class="4xx"})";

  ASSERT_EQ(Get("/api/v1/accounts", Auth()).status, 200);
  ASSERT_EQ(Get("/api/v1/accounts", Auth()).status, 200);  // the token is cached now
  // The missing header and the malformed token are two different validation outcomes, yet both end
  // in 401 and so add 2 to the same 4xx series.
  ASSERT_EQ(Get("/api/v1/accounts").status, 401);
  ASSERT_EQ(Get("/api/v1/accounts", {{"Authorization", "Bearer not.a.token"}}).status, 401);
  ASSERT_EQ(Get("/no/such/path/secret-4711").status, 404);
  // The core stays silent: a timeout, answered 500.
  const HttpReply timedOut = Get("/api/v1/accounts/99887766", Auth());
  ASSERT_EQ(timedOut.status / 100, 5) << timedOut.body;
  // One agent succeeds and the other fails for good, which gives the mixed status 207. With two
  // retries a3 is tried 1 + 2 = 3 times.
  const HttpReply fanOut = HttpDo(port_, "POST", "/api/v1/invalidations/basic", Auth(),
                                  R"({"domain":"example.com","method":"ban","path":"/","retries":2})");
  ASSERT_EQ(fanOut.status, 207) << fanOut.body;

  const std::string second = Scrape();
  EXPECT_EQ(Promtool(second), "");
  const Samples after = Parse(second);
  // A series missing from the first scrape counts from 0: absent before and 1 after gives 1 - 0 =
  // 1, where the raw -1 would give 2. A series missing from both gives -1, so an expected 0 still
  // requires it to exist.
  auto delta = [&](const std::string& series) { return Value(after, series) - std::max(0.0, Value(before, series)); };

  EXPECT_EQ(delta(listed), 2) << second;
  EXPECT_EQ(delta(refused), 2);
  EXPECT_EQ(delta(unmatched), 1);
  EXPECT_EQ(delta(read), 1);
  // Labels come from the route table, never from the path sent.
  EXPECT_EQ(second.find("secret-4711"), std::string::npos);
  EXPECT_EQ(second.find("99887766"), std::string::npos);

  EXPECT_EQ(delta(R"(apigw_auth_validations_total{outcome="no_header"})"), 1);
  EXPECT_EQ(delta(R"(apigw_auth_validations_total{outcome="malformed"})"), 1);
  EXPECT_GE(delta(R"(apigw_auth_validations_total{outcome="cached"})"), 1);
  // Which of the four valid calls hit the cache is left open apart from at least one; only the sum
  // is fixed, as each valid token is counted once, as cached or as verified.
  EXPECT_EQ(delta(R"(apigw_auth_validations_total{outcome="cached"})") +
                delta(R"(apigw_auth_validations_total{outcome="verified"})"),
            4);  // two listings, the read, the fan-out

  EXPECT_EQ(delta(R"(apigw_core_requests_total{subject="v1.kernos.account.all"})"), 2);
  EXPECT_EQ(delta(R"(apigw_core_requests_total{subject="v1.kernos.account.read"})"), 1);
  EXPECT_EQ(delta(R"(apigw_core_timeouts_total{subject="v1.kernos.account.read"})"), 1);
  // The timeout series of a subject that never timed out is expected to be absent, not 0.
  EXPECT_EQ(Value(after, R"(apigw_core_timeouts_total{subject="v1.kernos.account.all"})"), -1);
  // Two listings and the read that timed out: a call without an answer is timed too, and the
  // fan-out is not part of this class.
  EXPECT_EQ(delta(R"(apigw_core_request_duration_seconds_count{class="nats"})"), 3);
  EXPECT_EQ(delta(R"(apigw_http_request_duration_seconds_count{class="invalidation"})"), 1);

  EXPECT_EQ(delta(R"(apigw_invalidation_requests_total{status="207"})"), 1);
  EXPECT_EQ(delta("apigw_invalidation_agents_contacted_total"), 2);
  EXPECT_EQ(delta("apigw_invalidation_attempts_total"), 4);  // a1 once, a3 three times
  // Four attempts less the first one to each of two agents.
  EXPECT_EQ(delta("apigw_invalidation_retries_total"), 2);

  // Loose lower bounds for the seven calls: more than 280 bytes received and 700 sent.
  EXPECT_GT(delta("apigw_http_received_bytes_total"), 7 * 40);
  EXPECT_GT(delta("apigw_http_sent_bytes_total"), 7 * 100);
  EXPECT_GT(delta("apigw_nats_out_msgs_total"), 0);
  EXPECT_GT(delta("apigw_nats_in_bytes_total"), 0);
  // The scrape that reports this gauge is itself being served, so 0 also means that it does not
  // count itself.
  EXPECT_EQ(Value(after, "apigw_http_requests_in_flight"), 0);
  EXPECT_EQ(Value(after, "apigw_nats_connected"), 1);
  EXPECT_GE(Value(after, "apigw_auth_snapshot_installs_total"), 1);
  EXPECT_GE(Value(after, "apigw_auth_snapshot_age_seconds"), 0);
  EXPECT_GE(Value(after, "apigw_routing_data_installs_total"), 1);
  EXPECT_GE(Value(after, R"(apigw_inbox_pool_inboxes{pool="invalidation",state="available"})"), 1);
  // The read that timed out must have given its inbox back as well.
  EXPECT_EQ(Value(after, R"(apigw_inbox_pool_inboxes{pool="core",state="in_use"})"), 0);
  EXPECT_EQ(Value(after, R"(apigw_core_stray_replies_total{cause="duplicate"})"), 0);  // a core that answers once

  EXPECT_GT(Value(after, "process_resident_memory_bytes"), 1 << 20);
  EXPECT_GT(Value(after, "process_open_fds"), 3);
  // Comparing with the clock catches a wrong unit or epoch, with ten minutes of slack either way.
  const double started = Value(after, "process_start_time_seconds");
  EXPECT_LT(std::abs(started - static_cast<double>(std::time(nullptr))), 600);
  EXPECT_NE(second.find("apigw_build_info{revision=\""), std::string::npos);
}

// What clients make the gateway hold, and what it turned away, by cause.
TEST_F(Metrics, HeldBytesAndRefusalsByCause) {
  const Samples before = Parse(Scrape());
  // 64 << 20 is 67,108,864 bytes.
  EXPECT_EQ(Value(before, "apigw_http_header_budget_bytes"), 64 << 20);
  EXPECT_EQ(Value(before, "apigw_http_body_budget_bytes"), 64 << 20);
  EXPECT_EQ(Value(before, R"(apigw_http_connections_open{listener="management"})"), 1);  // the scrape's own
  auto held = [] { return Value(Parse(Scrape()), "apigw_http_header_bytes_held"); };
  // Unlike delta above, this subtracts the raw first value, so a cause must be exported as 0
  // before its first refusal: 1 - 0 = 1, whereas an absent series would give 1 - (-1) = 2.
  auto refused = [&before](const Samples& now, const std::string& cause) {
    const std::string series = R"(apigw_http_refusals_total{cause=")" + cause + "\"}";
    return Value(now, series) - Value(before, series);
  };

  // A header of 300 KB that never ends is held until its connection goes.
  const int fd = ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  // No blank line ends the header, so the gateway has to keep what it has read while it waits for
  // more.
  ASSERT_TRUE(SendAll(fd, "GET /api/v1/accounts HTTP/1.1\r\nHost: t\r\nX-Pad: " + std::string(300000, 'p')));
  EXPECT_TRUE(WaitFor([&] { return held() >= 300000; }, 5s)) << held();
  close(fd);
  // what is left is the scrape's own request
  EXPECT_TRUE(WaitFor([&] { return held() < 8192; }, 5s)) << held();

  Headers big;
  // Twenty fields of 60,000 bytes make 1.2 MB of header. The gateway may refuse before reading it
  // all; the client still reads the reply when its write fails.
  for (int i = 0; i < 20; ++i) big.emplace_back("X-Big-" + std::to_string(i), std::string(60000, 'b'));
  EXPECT_EQ(HttpDo(port_, "GET", "/api/v1/accounts", big).status, 431);
  // 800,000 bytes are more than 1 MB in Base64: no NATS message of the default size carries them.
  EXPECT_EQ(HttpDo(port_, "POST", "/api/v1/auth/login", {}, std::string(800000, 'x')).status, 500);
  const Samples after = Parse(Scrape());
  EXPECT_EQ(refused(after, "header_too_large"), 1);
  EXPECT_EQ(refused(after, "body_not_forwardable"), 1);
  // The headers sent here stay far below the 64 MB budget, so the refusal above must be put down
  // to the size of one header, not to the shared budget.
  EXPECT_EQ(refused(after, "header_budget"), 0);
  EXPECT_EQ(Value(after, "apigw_http_body_bytes_held"), 0);
}

// Under nats-server's default maximum payload (1 MB) a body past 786,432
// bytes can never reach the core: a client that declares 99 MB, or sends
// chunks past that size, gets the core call's answer before it has sent the
// rest, and the gateway holds none of it.
TEST_F(Metrics, BodiesNoMessageCanCarryAreAnsweredBeforeTheyAreSent) {
  // The pattern spans the whole body, so further fields or a differently shaped trace id fail the
  // match.
  const std::string traced = R"(^\{"traceId":"[0-9A-Za-z]{22}","errorMsg":"nats: maximum payload exceeded"\}$)";
  struct Case {
    const char* name;
    std::string head, sent;
  };
  std::string chunks;
  // Each chunk carries 0x10000 = 65,536 bytes. Twelve of them are exactly 786,432, so the
  // thirteenth passes the limit; all twenty make 1,310,720.
  for (int i = 0; i < 20; ++i) chunks += "10000\r\n" + std::string(0x10000, 'c') + "\r\n";  // 1.3 MB, no last chunk
  // The first case sends 3 of its 99,000,000 declared bytes, so its answer can rest only on the
  // declared length; the second declares no length and is caught by what has arrived.
  const Case cases[] = {
      {"declared", "POST /api/v1/auth/login HTTP/1.1\r\nHost: t\r\nContent-Length: 99000000\r\n\r\n", "{\"u"},
      {"chunked", "POST /api/v1/auth/login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n", chunks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = ConnectLoopback(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, c.head + c.sent));
    // Returns early only if the gateway closes, as neither request is ever completed from this
    // side.
    const std::string reply = ReadAll(fd);
    close(fd);
    ASSERT_TRUE(reply.starts_with("HTTP/1.1 500 ")) << reply.substr(0, 300);
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply;
    const std::string body = reply.substr(reply.find("\r\n\r\n") + 4);
    EXPECT_TRUE(std::regex_match(body, std::regex(traced))) << body;
  }
  EXPECT_EQ(Value(Parse(Scrape()), "apigw_http_body_bytes_held"), 0);
}

// Counts connections, not requests: two calls on a kept connection leave the gauge at 1. The
// scrapes arrive on the management listener and do not add to the api figure.
TEST_F(Metrics, OpenConnectionsFollowTheClients) {
  auto open = [] { return Value(Parse(Scrape()), R"(apigw_http_connections_open{listener="api"})"); };
  {
    HttpConnection conn(port_);
    ASSERT_TRUE(conn.Open()) << conn.Error();
    EXPECT_EQ(conn.Do("GET", "/api/v1/accounts", Auth()).status, 200);
    EXPECT_EQ(open(), 1);
    EXPECT_EQ(conn.Do("GET", "/api/v1/accounts", Auth()).status, 200);  // the same connection
    EXPECT_EQ(open(), 1);
  }
  // The gateway notices the client's close a little later, hence the wait instead of a single
  // check.
  EXPECT_TRUE(WaitFor([&] { return open() == 0; }, 5s));
  const HttpReply head = HttpDo(mgmt_, "HEAD", "/metrics");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
}

// Runs a NATS server and gateway of its own, with no core. The absent snapshot gives a predictable
// 503, and the fresh counters allow absolute values instead of differences.
TEST(MetricsTLS, ServedOnTheManagementListenerOverTLSAndCountingHTTPS) {
  NatsServer nats;
  ASSERT_TRUE(nats.Started());
  TempDir dir;
  const SelfSignedFiles tls = WriteSelfSigned(dir.Path(), /*rsa=*/true);
  ASSERT_TRUE(tls.error.empty()) << tls.error;
  const int mgmt = FreeLoopbackPort(), api = FreeLoopbackPort();
  // With mgmt-tls the API listener speaks TLS as well.
  Background gw(GatewayBinary(),
                {"-nats-server=" + nats.Url(), "-http-host=127.0.0.1", "-http-port=" + std::to_string(api),
                 "-enable-mgmt", "-mgmt-host=127.0.0.1", "-mgmt-port=" + std::to_string(mgmt), "-mgmt-tls",
                 "-cert=" + tls.cert, "-key=" + tls.key},
                {{"PATH", "/usr/bin:/bin"}});
  // -k accepts the self-signed certificate and -m 5 bounds each try. While the gateway is still
  // starting the output is empty, so the wait below simply tries again.
  const std::string cmd = "curl -sk -m 5 https://127.0.0.1:" + std::to_string(mgmt) + "/metrics 2>/dev/null";
  auto scrape = [&] {
    std::string text;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
      pclose(p);
    }
    return text;
  };
  ASSERT_TRUE(WaitFor([&] { return scrape().find("apigw_build_info") != std::string::npos; }, 20s, 100ms))
      << gw.Out() << gw.Err();

  {
    HttpConnection conn(api, Transport::kTls);
    ASSERT_TRUE(conn.Open()) << conn.Error();
    EXPECT_EQ(conn.Do("GET", "/api/v1/accounts").status, 503);  // no core: no snapshot
  }
  const std::string text = scrape();
  EXPECT_EQ(Promtool(text), "");
  const Samples s = Parse(text);
  // The call refused with 503 is still counted under its route template, and it is the only API
  // request this gateway has had.
  EXPECT_EQ(
      Value(s, R"(apigw_http_requests_total{method="GET",route="/api/{apiVersion}/accounts",status_class="5xx"})"), 1)
      << text;
  EXPECT_GT(Value(s, "apigw_http_received_bytes_total"), 30);
  EXPECT_GT(Value(s, "apigw_http_sent_bytes_total"), 30);
  // Plain HTTP on the TLS port may end in an error or in no reply at all (status 0); the check
  // only demands that no metrics are served that way.
  EXPECT_NE(HttpDo(mgmt, "GET", "/metrics").status, 200);  // TLS only
}

}  // namespace
}  // namespace apigw::testing
