// Replies end to end over both kinds of listener, plain HTTP and HTTPS: the
// core's replies relayed at every size that matters to the transport (empty,
// around one TLS record, several records, megabytes), with and without
// gzip, on kept and on closed connections; the documentation's files; the
// gateway's own refusals; and the management interface.
#include <gtest/gtest.h>

#include <boost/beast/core/detail/base64.hpp>
#include <boost/json.hpp>

#include <fstream>
#include <map>
#include <memory>
#include <regex>

#include "docs/documentation.hpp"
#include "docs/embedded.hpp"
#include "integration/fake_core.hpp"
#include "integration/gateway_binary.hpp"
#include "integration/http_client.hpp"
#include "integration/json_text.hpp"
#include "integration/process.hpp"
#include "integration/tls_files.hpp"
#include "messaging/gzip.hpp"
#include "support/nats_server.hpp"
#include "support/wait.hpp"

namespace apigw::testing {
namespace {

using namespace std::chrono_literals;
namespace bj = boost::json;

// The test parameter. It picks the transport and also the scheme expected in the callback URL the
// gateway builds.
enum class Scheme { kHttp, kHttps };

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter in failure
// messages.
void PrintTo(Scheme s, std::ostream* os) { *os << (s == Scheme::kHttps ? "https" : "http"); }
// Gives the suffix of the test name, as in Both/Replies.BodyLimitIsExact/https; GoogleTest wants
// these unique within an instantiation.
std::string Name(const ::testing::TestParamInfo<Scheme>& info) {
  return info.param == Scheme::kHttps ? "https" : "http";
}

// Above one TLS record (16 KiB) and below the limit of what the core may be
// handed; bodies past it must be refused before a byte is read.
constexpr int kMaxBody = 64 * 1024;
// The core's replies reach several MiB here: the bus must carry them.
constexpr std::string_view kNatsConfig = "max_payload: 8388608\n";
// Compared in full, so a change of the gateway's Server header has to be made here too.
const std::string kServer = "TolmereControllerAPIGW/7.6.0";
// Time for a core reply of megabytes to cross the bus on a loaded machine
// under the sanitizers.
const std::string kNatsTimeout = "5s";

// Equal bytes, or where they first differ: a failure must not print megabytes.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  // Stops at the first difference, or at the shorter length when one string is the beginning of
  // the other: "abc" against "abcd" reports byte 3.
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                       << "; first difference at byte " << i;
}

// The gateway of one scheme with its nats-server and fake core; the HTTPS
// one serves the API and the management interface over TLS.
struct Stack {
  // The order of the members matters: they are destroyed from the last to the first, so the
  // gateway is stopped before the core and nats-server it talks to, and the directory with their
  // files goes last.
  TempDir dir;
  std::unique_ptr<NatsServer> nats;
  std::unique_ptr<FakeCore> core;
  std::unique_ptr<Background> gw;
  int port = 0, mgmt = 0;
  Transport transport = Transport::kPlain;
  // Empty means the stack is up; SetUp checks this before a test touches the other members.
  std::string failure;  // why it did not come up
};

// Returns a stack even when something fails, with the reason in failure. The fixture keeps that
// stack, so later tests of the scheme fail at once with the same message instead of waiting
// through another start.
std::unique_ptr<Stack> StartStack(Scheme scheme) {
  auto s = std::make_unique<Stack>();
  s->transport = scheme == Scheme::kHttps ? Transport::kTls : Transport::kPlain;
  const std::string conf = s->dir.Path() + "/nats.conf";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // nats-server reads it.
  std::ofstream(conf) << kNatsConfig;
  s->nats = std::make_unique<NatsServer>(std::vector<std::string>{"-c", conf});
  if (!s->nats->Started()) {
    s->failure = "nats-server did not start";
    return s;
  }
  s->core = std::make_unique<FakeCore>(s->nats->Url());
  // The session exists before the gateway starts, so it is there whenever the gateway asks the
  // core for its sessions.
  s->core->AddSession("sess-1");
  s->port = FreeLoopbackPort();
  s->mgmt = FreeLoopbackPort();
  std::vector<std::string> args{"-nats-server=" + s->nats->Url(),
                                "-http-host=127.0.0.1",
                                "-http-port=" + std::to_string(s->port),
                                "-nats-timeout=" + kNatsTimeout,
                                "-max-body-size=" + std::to_string(kMaxBody),
                                "-trusted-proxy-cidrs=127.0.0.0/8",
                                "-enable-mgmt",
                                "-mgmt-host=127.0.0.1",
                                "-mgmt-port=" + std::to_string(s->mgmt),
                                "-log=warning"};
  // One certificate serves both listeners. Both must switch to TLS together, because Connect uses
  // the stack's single transport for either port.
  if (scheme == Scheme::kHttps) {
    const SelfSignedFiles tls = WriteSelfSigned(s->dir.Path());
    if (!tls.error.empty()) {
      s->failure = tls.error;
      return s;
    }
    args.insert(args.end(), {"-tls", "-mgmt-tls", "-cert=" + tls.cert, "-key=" + tls.key});
  }
  s->gw = std::make_unique<Background>(GatewayBinary(), args,
                                       std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}});
  // A 401 to a request without a token shows that the listener accepts connections, with the TLS
  // handshake where there is one, and that the authorization check runs. Each try opens a new
  // connection, since early ones are refused while the gateway is starting.
  const bool ready =
      WaitFor([&] { return HttpConnection(s->port, s->transport, 1s, 1s).Do("GET", "/api/v1/accounts").status == 401; },
              20s, 50ms);
  if (!ready) s->failure = "the gateway did not answer 401: " + s->gw->Out() + s->gw->Err();
  return s;
}

class Replies : public ::testing::TestWithParam<Scheme> {
 protected:
  void SetUp() override {
    // A reference to the map's slot: the first test of a scheme fills it, later ones find it
    // filled. Handlers set on the core therefore outlast the test that set them, so a test sets
    // the ones it depends on.
    auto& s = stacks_[GetParam()];
    if (!s) s = StartStack(GetParam());
    ASSERT_TRUE(s->failure.empty()) << s->failure;
    stack_ = s.get();
  }
  // Stops the gateways and servers when the suite ends rather than during the destruction of
  // static objects at exit.
  static void TearDownTestSuite() { stacks_.clear(); }

  FakeCore& Core() { return *stack_->core; }
  int Port() const { return stack_->port; }
  // Takes the port because the management tests pass the other one.
  std::unique_ptr<HttpConnection> Connect(int port) const {
    return std::make_unique<HttpConnection>(port, stack_->transport);
  }
  // Takes the headers by value and appends the token, so the caller's own list stays unchanged.
  Headers Auth(Headers headers = {}) const {
    headers.emplace_back("Authorization", "Bearer " + stack_->core->AccessToken("sess-1"));
    return headers;
  }
  // One request on a connection of its own, with the token.
  HttpReply Call(const std::string& method, const std::string& target, const std::string& body = "",
                 const Headers& headers = {}) {
    return Connect(Port())->Do(method, target, Auth(headers), body);
  }
  // The same without a token.
  HttpReply Anonymous(const std::string& method, const std::string& target, const std::string& body = "",
                      const Headers& headers = {}) {
    return Connect(Port())->Do(method, target, headers, body);
  }

  // Static, because GoogleTest makes a new fixture object for each test and the running stacks
  // must survive that.
  static inline std::map<Scheme, std::unique_ptr<Stack>> stacks_;
  // Not owned; points into stacks_ and is set only once the stack is known to be up.
  Stack* stack_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Both, Replies, ::testing::Values(Scheme::kHttp, Scheme::kHttps), Name);

// The reply to GET /api/v1/sessions?size=n holds PatternBody(n) exactly, its
// length framed right, compressed only when asked for and worth it.
void ExpectSized(const HttpReply& r, std::size_t n, bool gzip) {
  // An ASSERT leaves this function alone and not the calling test, so a caller that goes on to use
  // the reply has to look at the status itself.
  ASSERT_EQ(r.status, 200) << r.error << r.body.substr(0, 300);
  EXPECT_EQ(r.Header("server"), kServer);
  // The length must be that of the bytes on the wire, so for a gzip reply it is the compressed
  // size.
  EXPECT_EQ(r.Header("content-length"), std::to_string(r.body.size()));
  // Of the sizes in kSizes, 0 and 1 stay plain even when gzip is accepted, and those from 16383 up
  // are compressed. The exact boundary has a test of its own below.
  if (gzip && n > 1024) {
    EXPECT_EQ(r.Header("content-encoding"), "gzip");
    auto plain = messaging::gunzipData(r.body);
    ASSERT_TRUE(plain.has_value()) << "the body is no gzip stream";
    EXPECT_TRUE(SameBytes(*plain, PatternBody(n)));
  } else {
    EXPECT_FALSE(r.Header("content-encoding"));
    EXPECT_TRUE(SameBytes(r.body, PatternBody(n)));
  }
}

// 16383 to 16385 straddle the 16 KiB TLS record. 64 * 1024 + 1 is one byte over kMaxBody, which
// limits requests and must not touch replies. The largest, 5242880 bytes, still fits the bus limit
// of 8388608.
const std::size_t kSizes[] = {0, 1, 16383, 16384, 16385, 64 * 1024 + 1, 1 << 20, 5 << 20};

TEST_P(Replies, RelayedBodiesOfEverySizeOnAKeptConnection) {
  Core().On("v1.kernos.session.all", FakeCore::SizedReply());
  // Sixteen requests share this connection, so a reply framed one byte too long or too short would
  // also spoil the one after it.
  auto conn = Connect(Port());
  ASSERT_TRUE(conn->Open()) << conn->Error();
  for (const std::size_t n : kSizes) {
    for (const bool gzip : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + " bytes" + (gzip ? ", gzip accepted" : ""));
      const auto r = conn->Do("GET", "/api/v1/sessions?size=" + std::to_string(n),
                              Auth(gzip ? Headers{{"Accept-Encoding", "gzip"}} : Headers{}));
      ExpectSized(r, n, gzip);
      // Staying open is the default in HTTP/1.1, so no Connection header is expected.
      EXPECT_FALSE(r.Header("connection"));
    }
  }
}

TEST_P(Replies, RelayedBodiesOfEverySizeThenTheConnectionCloses) {
  Core().On("v1.kernos.session.all", FakeCore::SizedReply());
  for (const std::size_t n : kSizes) {
    for (const bool gzip : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + " bytes" + (gzip ? ", gzip accepted" : ""));
      Headers headers{{"Connection", "close"}};
      if (gzip) headers.emplace_back("Accept-Encoding", "gzip");
      auto conn = Connect(Port());
      const auto r = conn->Do("GET", "/api/v1/sessions?size=" + std::to_string(n), Auth(headers));
      ExpectSized(r, n, gzip);
      // ExpectSized has already recorded the failure; checking for the close would only add noise.
      if (r.status != 200) continue;
      EXPECT_EQ(r.Header("connection"), "close");
      // The close has to follow the complete body, which ExpectSized has just compared; a close
      // that came too early would show up there as missing bytes.
      EXPECT_TRUE(conn->PeerCloses()) << conn->Error();
    }
  }
}

TEST_P(Replies, DocumentationFilesArriveWhole) {
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
  // The expected bytes come from the same embedded tables and the same Fill call that the
  // documentation code offers, so no second copy of the files has to be kept in step.
  for (const auto& f : docs::UiFiles()) files.emplace_back(std::string(f.name), std::string(f.bytes));
  auto doc = docs::Fill(docs::SwaggerInfo());
  ASSERT_TRUE(doc.has_value());
  files.emplace_back("doc.json", *doc);
  // Keyed by what follows the last dot, so doc.json looks up "json". A file with an extension not
  // listed here makes at() throw, which fails the test: a new kind of file needs an entry.
  const std::map<std::string, std::string> types{{"html", "text/html; charset=utf-8"},
                                                 {"css", "text/css; charset=utf-8"},
                                                 {"js", "application/javascript"},
                                                 {"png", "image/png"},
                                                 {"json", "application/json; charset=utf-8"}};
  // All of them on one kept connection, then each on its own closed one.
  auto kept = Connect(Port());
  ASSERT_TRUE(kept->Open()) << kept->Error();
  for (const bool close : {false, true}) {
    for (const auto& [name, bytes] : files) {
      SCOPED_TRACE(name + (close ? ", Connection: close" : ""));
      // Declared outside the if so that the connection lives as long as the reference conn does.
      std::unique_ptr<HttpConnection> own;
      if (close) own = Connect(Port());
      HttpConnection& conn = close ? *own : *kept;
      // Sent without a token: the documentation is served to clients that have not logged in.
      const auto r = conn.Do("GET", "/docs/" + name, close ? Headers{{"Connection", "close"}} : Headers{});
      EXPECT_EQ(r.status, 200) << r.error;
      if (r.status != 200) continue;
      EXPECT_EQ(r.Header("content-type"), types.at(name.substr(name.rfind('.') + 1)));
      EXPECT_EQ(r.Header("server"), kServer);
      EXPECT_TRUE(SameBytes(r.body, bytes));
      if (close) {
        EXPECT_TRUE(conn.PeerCloses()) << conn.Error();
      }
    }
  }
}

TEST_P(Replies, ManagementHealthOnKeptAndClosedConnections) {
  auto conn = Connect(stack_->mgmt);
  ASSERT_TRUE(conn->Open()) << conn->Error();
  const auto all = conn->Do("GET", "/healthy");
  EXPECT_EQ(all.status, 200) << all.error;
  EXPECT_EQ(all.body, "{}");
  // HEAD: the GET reply's length and no body, so the next reply on the
  // connection starts where it should.
  const auto head = conn->Do("HEAD", "/healthy?check=nats");
  EXPECT_EQ(head.status, 200) << head.error;
  // 13 is the length of {"nats":true}, the body that the GET below receives.
  EXPECT_EQ(head.Header("content-length"), "13");
  EXPECT_EQ(head.body, "");
  // Reuses the connection after the HEAD: had a body been sent there, its bytes would be read as
  // the start of this reply.
  const auto nats = conn->Do("GET", "/healthy?check=nats");
  EXPECT_EQ(nats.status, 200) << nats.error;
  EXPECT_EQ(nats.body, R"({"nats":true})");
  EXPECT_EQ(conn->Do("POST", "/healthy").status, 405);
  const auto missing = conn->Do("GET", "/nothing");
  EXPECT_EQ(missing.status, 404) << missing.error;
  EXPECT_EQ(missing.body, "404 page not found\n");

  auto closing = Connect(stack_->mgmt);
  const auto last = closing->Do("GET", "/healthy?check=nats", {{"Connection", "close"}});
  EXPECT_EQ(last.body, R"({"nats":true})") << last.error;
  EXPECT_TRUE(closing->PeerCloses()) << closing->Error();
}

TEST_P(Replies, PipelineRefusals) {
  struct Case {
    std::string method, target;
    bool token;
    int status;
    std::string body;
  };
  // The two impersonation rows differ in the last segment: "stop" is a known path that refuses
  // POST, hence 405, while "abc" matches no path and gives 404. The trailing slash in the last row
  // likewise makes a different, unknown path.
  const Case cases[] = {
      {"GET", "/api/v1/accounts", false, 401, R"({"errorMsg":"no valid authorization header found","errorCode":401})"},
      {"GET", "/api/v2/accounts", true, 400,
       R"({"errorMsg":"Version v2 is not a supported API Version.\nSupported versions are: v1 ","errorCode":400})"},
      {"GET", "/api/v1/nothing-here", true, 404, "404 page not found\n"},
      {"PATCH", "/api/v1/accounts", true, 405, ""},
      {"POST", "/api/v1/auth/impersonate/org/abc", true, 404, "404 page not found\n"},
      {"POST", "/api/v1/auth/impersonate/org/stop", true, 405, ""},
      {"GET", "/api/v1/accounts/", true, 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    const auto r = c.token ? Call(c.method, c.target) : Anonymous(c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << r.error;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
    EXPECT_EQ(r.Header("server"), kServer) << c.target;
  }
  // The path is cleaned and the client is redirected: the doubled slash and "." vanish, "x/.."
  // cancels out, and the query is kept.
  const auto moved = Call("GET", "/api/v1//accounts/./x/../7?q=1");
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.Header("location"), "/api/v1/accounts/7?q=1");
}

TEST_P(Replies, BodyLimitIsExact) {
  // At the limit the body reaches the core whole, over several TLS records.
  const std::string subject = "v1.kernos.account.storeattributes";
  Core().On(subject, [](const messaging::Msg&) { return R"({"RespData":null})"; });
  const std::string at_limit = PatternBody(kMaxBody);
  const auto stored = Call("PUT", "/api/v1/accounts/attributes", at_limit);
  EXPECT_EQ(stored.status, 200) << stored.error;
  // The request as the core received it: a JSON object whose "body" member carries the client's
  // bytes in base64.
  const auto forwarded = Json(Core().Last(subject));
  ASSERT_TRUE(forwarded.is_object());
  const std::string packed = S(forwarded.as_object().at("body"));
  // Decoded base64 is shorter than its text, so a buffer of the packed size is large enough. Here
  // 65536 bytes travel as 87384 characters, and the resize cuts the buffer back to the count that
  // decode reports.
  std::string raw(packed.size(), '\0');
  raw.resize(boost::beast::detail::base64::decode(raw.data(), packed.data(), packed.size()).first);
  EXPECT_TRUE(SameBytes(raw, at_limit));

  // One byte more, 65537, is refused.
  const auto over = Call("PUT", "/api/v1/accounts/attributes", at_limit + " ");
  EXPECT_EQ(over.status, 413) << over.error;
  EXPECT_EQ(over.body, R"({"errorMsg":"request body too large","errorCode":413})");
}

TEST_P(Replies, SuccessShapes) {
  // A successful update answers 200 with an empty body whatever RespData holds, while the delete
  // below relays it.
  Core().On("v1.kernos.account.update", [](const messaging::Msg&) { return R"({"RespData":{"dropped":true}})"; });
  const auto updated = Call("PUT", "/api/v1/accounts/7", R"({"name":"x"})");
  EXPECT_EQ(updated.status, 200) << updated.error;
  EXPECT_EQ(updated.body, "");
  Core().On("v1.kernos.invalidation.delete", [](const messaging::Msg&) { return R"({"RespData":{"kept":1}})"; });
  const auto deleted = Call("DELETE", "/api/v1/invalidations/7");
  EXPECT_EQ(deleted.status, 200) << deleted.error;
  EXPECT_EQ(deleted.body, R"({"kept":1})");
}

TEST_P(Replies, RelaysTheCoresReply) {
  // The member names are in lower case here and capitalized in other replies; both must be
  // understood. A count of 0 must still produce the header.
  Core().On("v1.kernos.account.all", [](const messaging::Msg&) {
    return R"({"count":0,"respdata":[{"z":9007199254740993,"a":"<b>&","n":1.5e-7,"m":1e21}]})";
  });
  const auto list = Call("GET", "/api/v1/accounts");
  EXPECT_EQ(list.status, 200) << list.error;
  EXPECT_EQ(list.Header("x-query-count"), "0");
  // Members come out sorted by name, with <, > and & escaped. 9007199254740993 is 2^53 + 1, which
  // a double cannot hold, so it must pass through without becoming one; 1e21 is rewritten as
  // 1e+21.
  EXPECT_EQ(list.body, R"([{"a":"\u003cb\u003e\u0026","m":1e+21,"n":1.5e-7,"z":9007199254740993}])");

  // With the format "prom" the string is sent as plain text, without quotes and with its newlines
  // real, and the count of 3 yields no header.
  Core().On("v1.kernos.stats.read",
            [](const messaging::Msg&) { return R"({"Format":"prom","Count":3,"RespData":"metric 1\nother 2\n"})"; });
  const auto prom = Call("GET", "/api/v1/stats");
  EXPECT_EQ(prom.status, 200) << prom.error;
  EXPECT_EQ(prom.Header("content-type"), "text/plain");
  EXPECT_EQ(prom.body, "metric 1\nother 2\n");
  EXPECT_FALSE(prom.Header("x-query-count"));

  // The error code becomes the HTTP status and leaves the body; "details" is passed on, whereas
  // "data" must not reach the client.
  Core().On("v1.kernos.domain.read", [](const messaging::Msg&) {
    return R"({"Error":{"errorMsg":"no such domain","errorCode":404,"details":{"id":7},"data":{"secret":1}}})";
  });
  const auto missing = Call("GET", "/api/v1/domains/7");
  EXPECT_EQ(missing.status, 404) << missing.error;
  EXPECT_EQ(missing.body, R"({"errorMsg":"no such domain","details":{"id":7}})");

  // An oAuthErrorKey switches the body to the OAuth form, with the message as error_description.
  Core().On("v1.kernos.domain.all", [](const messaging::Msg&) {
    return R"({"Error":{"oAuthErrorKey":"invalid_grant","errorMsg":"expired","errorCode":400}})";
  });
  const auto oauth = Call("GET", "/api/v1/domains");
  EXPECT_EQ(oauth.status, 400) << oauth.error;
  EXPECT_EQ(oauth.body, R"({"error":"invalid_grant","error_description":"expired"})");

  Core().On("v1.kernos.tag.all", [](const messaging::Msg&) {
    return R"({"Error":{"errorMsg":"","errorCode":0},"RespData":[1]})";  // no error after all
  });
  EXPECT_EQ(Call("GET", "/api/v1/tags").body, "[1]");
}

TEST_P(Replies, CompressesLargeRepliesForClientsThatAcceptGzip) {
  // 1024 and 1025 bytes of JSON: a string of n-2 characters.
  for (std::size_t size : {std::size_t{1024}, std::size_t{1025}}) {
    // The two quotes around the string make up the remaining two bytes of the size.
    const std::string text(size - 2, 'x');
    // Captures the text by copy, because the core keeps the handler beyond this turn of the loop.
    Core().On("v1.kernos.file.all", [text](const messaging::Msg&) {
      auto packed = messaging::gzipData("{\"RespData\":\"" + text + "\"}");  // the core may compress too
      return std::optional<std::string>(*packed);
    });
    const auto r = Call("GET", "/api/v1/files", "", {{"Accept-Encoding", "deflate, gzip;q=1.0"}});
    ASSERT_EQ(r.status, 200) << r.error;
    // 1024 bytes is the largest reply left uncompressed. That it arrives plain also shows that the
    // gateway unpacked the core's own gzip.
    if (size == 1024) {
      EXPECT_FALSE(r.Header("content-encoding"));
      EXPECT_EQ(r.body.size(), 1024u);
    } else {
      EXPECT_EQ(r.Header("content-encoding"), "gzip");
      EXPECT_EQ(r.Header("vary"), "Accept-Encoding");
      auto plain = messaging::gunzipData(r.body);
      ASSERT_TRUE(plain.has_value());
      EXPECT_EQ(*plain, "\"" + text + "\"");
    }
  }
}

TEST_P(Replies, CoreTimeoutAnswers500WithTheTraceId) {
  // An empty optional leaves the request unanswered, so this call lasts until the gateway's
  // timeout of kNatsTimeout runs out.
  Core().On("v1.kernos.org.all", [](const messaging::Msg&) { return std::optional<std::string>(); });
  const auto r = Call("GET", "/api/v1/orgs");
  EXPECT_EQ(r.status, 500) << r.error;
  const auto e = Json(r.body).as_object();
  EXPECT_TRUE(
      std::regex_match(std::string(e.at("errorMsg").as_string()),
                       std::regex("timeout waiting for reply on subject _INBOX\\.controller\\.[0-9A-Za-z]{22}")))
      << r.body;
  EXPECT_EQ(e.at("traceId").as_string().size(), 22u);
  EXPECT_FALSE(e.contains("errorCode"));

  // Here a reply does arrive but cannot be parsed, which must also end in a 500 that carries a
  // trace id.
  Core().On("v1.kernos.role.all", [](const messaging::Msg&) { return std::optional<std::string>("not json"); });
  const auto garbled = Call("GET", "/api/v1/roles");
  EXPECT_EQ(garbled.status, 500) << garbled.error;
  EXPECT_TRUE(Json(garbled.body).as_object().contains("traceId"));
}

TEST_P(Replies, LoginRefreshAndCallback) {
  const std::string scheme = GetParam() == Scheme::kHttps ? "https" : "http";
  const auto login = Anonymous("POST", "/api/v1/auth/login", R"({"username":"u"})");
  ASSERT_EQ(login.status, 200) << login.error << login.body;
  // The core's answer shows the query it was handed, which is how the test sees what the gateway
  // added to the request.
  const auto q = Json(login.body).as_object().at("query").as_object();
  EXPECT_EQ(S(q.at("oauth")), "false");
  // Without a callback parameter the gateway builds one from the scheme and address the client
  // used, leaving _ID_ as a placeholder.
  EXPECT_EQ(S(q.at("callback")), scheme + "://127.0.0.1:" + std::to_string(Port()) + "/api/v1/orgs/_ID_/callback");

  const auto oauth = Anonymous("POST", "/api/v1/auth/oauth/token?callback=https%3A%2F%2Fidp%2Fcb");
  const auto oq = Json(oauth.body).as_object().at("query").as_object();
  EXPECT_EQ(S(oq.at("oauth")), "true");
  // The parameter arrives percent-decoded and replaces the built one.
  EXPECT_EQ(S(oq.at("callback")), "https://idp/cb");

  const auto cb = Anonymous("GET", "/api/v1/orgs/12/callback?callback=x_ID_y_ID_z");
  // The 12 from the path takes the place of the first _ID_ only; the second stays.
  EXPECT_EQ(S(Json(cb.body).as_object().at("query").as_object().at("callback")), "x12y_ID_z");

  const auto bad = Anonymous("POST", "/api/v1/auth/refresh", "", {{"Authorization", "Refresh nonsense"}});
  EXPECT_EQ(bad.status, 401) << bad.error;
  EXPECT_EQ(bad.body, "");
  // A genuine access token of a live session is still no refresh token, so the gateway must tell
  // the two kinds apart.
  const auto wrong_kind =
      Anonymous("POST", "/api/v1/auth/refresh", "", {{"Authorization", "Refresh " + Core().AccessToken("sess-1")}});
  EXPECT_EQ(wrong_kind.status, 401);
  const auto good =
      Anonymous("POST", "/api/v1/auth/refresh", "", {{"Authorization", "Refresh " + Core().RefreshToken("sess-1")}});
  ASSERT_EQ(good.status, 200) << good.error << good.body;
  EXPECT_EQ(S(Json(good.body).as_object().at("sessionId")), "sess-1");
}

}  // namespace
}  // namespace apigw::testing
