// The request path without a server: the real router, route table and
// pipeline, the fake NATS connection answering for the core, real RSA-signed
// tokens checked against an installed auth snapshot.
#include "gateway/pipeline.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "auth/context.hpp"
#include "auth/test_keys.hpp"
#include "helpers/format.hpp"
#include "json/parse.hpp"
#include "messaging/fake_nats.hpp"
#include "messaging/gzip.hpp"
#include "messaging/inbox_pool.hpp"
#include "messaging/subject.hpp"

namespace apigw::gateway {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using auth::testing::AccessClaims;
using auth::testing::Key2048;
using auth::testing::NowSeconds;
using auth::testing::Sign;

// Organisation of the "member" and "reader" sessions that Install() creates.
constexpr std::int64_t kOrg = 7;
// Small enough that a test goes over it with 65 bytes.
constexpr std::int64_t kMaxBody = 64;

// A body as the connection would give it, under the pipeline's limit.
class FixedBody final : public http::detail::BodySource {
 public:
  std::string text;
  // Makes ReadBody fail as a connection cut off mid-body would; the pipeline answers 400.
  bool broken = false;
  bool budgetSpent = false;
  // Starts at -1, which differs from 0, the value that means no limit here, so a read that never
  // took place can be told apart.
  std::int64_t limitSeen = -1;

  // The limit is noted before any failure is returned, so a test can check it for refused bodies
  // too. Both flags come before the size check, and they stay set until a test clears them.
  asio::awaitable<Result<std::string>> ReadBody(std::int64_t limit) override {
    limitSeen = limit;
    if (broken) co_return Fail("unexpected EOF");
    if (budgetSpent) co_return Fail(std::string(http::kBodyBudgetSpent), ErrorKind::unavailable);
    // A body of exactly the limit passes: 64 bytes under 64 are returned, 65 are refused. A limit
    // of 0 or less turns the check off.
    if (limit > 0 && static_cast<std::int64_t>(text.size()) > limit)
      co_return Fail(std::string(http::kBodyTooLarge), ErrorKind::tooLarge);
    co_return text;
  }
};

// One request as a table row states it. The defaults make an empty {} a GET of /api/v1/accounts
// without a token.
struct Call {
  std::string method = "GET";
  std::string target = "/api/v1/accounts";
  std::string token;  // session whose access token goes in Authorization; empty: none
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// What the core was asked.
struct Asked {
  // Grows over a whole test unless the test resets it.
  int calls = 0;
  std::string subject;
  std::string data;
  // What the pipeline was willing to wait, which shows which of the configured timeouts the route
  // chose.
  Duration timeout{0};
};

// Wires the pipeline to fakes held as members. GoogleTest builds a new fixture for each test, so
// snapshot, counters and options start afresh there, but the rows of a table within one test share
// them. A test normally calls Install(), sets the core's answer, sends a Call through Serve() and
// then looks at the response and at asked_.
class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hour-long tickers keep the pool from resizing itself during a test.
    auto pool = messaging::NewInboxPool(nc_, io_.get_executor(),
                                        {.initialSize = 1,
                                         .maxCapacity = 4,
                                         .scaleDelta = 1,
                                         .scaleDownTicker = std::chrono::hours(1),
                                         .removalTicker = std::chrono::hours(1),
                                         .scaleUpThreshold = 60});
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an empty
    // pool_ or pipeline_.
    ASSERT_TRUE(pool.has_value()) << pool.error().Message();
    pool_ = *pool;
    config_.maxBodySize = kMaxBody;
    // The two timeouts differ so that asked_.timeout reveals which one was used.
    config_.natsTimeout = std::chrono::seconds(3);
    config_.compileTimeout = std::chrono::seconds(40);
    // Host and port have to be set before the pipeline is built; the login test finds them again
    // in the callback address.
    config_.externalHost = "gw.example";
    config_.externalPort = 8443;
    // The pipeline follows later changes to config_, which the tests of body limits rely on when
    // they alter maxBodySize row by row. The objects passed in are declared before pipeline_ and
    // are therefore destroyed after it.
    pipeline_.emplace(nc_, auth_, routing_, *pool_, config_, stats_);
    auto kernos = messaging::NewKernos();
    auto apigw = messaging::NewAPIGW();
    ASSERT_TRUE(kernos && apigw);
    pipeline_->RegisterRoutes(router_, **kernos, **apigw);
    // Default answer, so a request that gets through ends in 200 unless the test sets another
    // reply.
    AnswerWith(R"({"RespData":{"ok":true}})");
  }

  // A snapshot with key 1 and three sessions: one of no organisation, one of
  // organisation 7 allowed to invalidate, one of organisation 7 that is not;
  // organisation 7 has shop.example.com.
  void Install() {
    // The session names used as keys here are what Call::token selects: Token() puts the name in
    // the claims, and the pipeline looks it up in this snapshot. The key stored is the public half
    // of the one Token() signs with.
    auto a = std::make_shared<auth::Auth>();
    a->pubKeys[1] = Key2048().Public();
    // A default AuthConfig carries no organisation, which is what lets this session broadcast and
    // purge any domain.
    a->sessions["admin"] = auth::AuthConfig{};
    a->sessions["member"] = auth::AuthConfig{kOrg, {{std::string(auth::kBasicInvalidationPermission), true}}};
    a->sessions["reader"] = auth::AuthConfig{kOrg, {}};
    a->orgDomainsQg[kOrg]["shop.example.com"] = 3;
    a->version = "1";
    // Hands the snapshot over; a is empty afterwards, so every field has to be filled in before
    // this call.
    auth::newAuthContext(auth_, std::move(a));
  }

  // The core answers every request with these bytes (or this error).
  void AnswerWith(const std::string& data) {
    // The reply is captured by value because callers pass temporaries, and the lambda outlives
    // this call. Asked is overwritten on each request except for calls, which counts.
    nc_.st->respond = [this, data](const std::string& subject, const std::string& payload,
                                   Duration timeout) -> Result<messaging::Msg> {
      ++asked_.calls, asked_.subject = subject, asked_.data = payload, asked_.timeout = timeout;
      return messaging::Msg{subject, "", data};
    };
  }
  void FailWith(const Error& err) {
    // Records just the count and the subject; asked_.data and asked_.timeout keep what an earlier
    // successful answer left there.
    nc_.st->respond = [this, err](const std::string& subject, const std::string&, Duration) -> Result<messaging::Msg> {
      ++asked_.calls, asked_.subject = subject;
      return Fail(err);
    };
  }

  http::Response Serve(const Call& c) {
    http::RequestHeader h;
    h.method_string(c.method);
    h.target(c.target);
    h.version(11);
    h.set(bhttp::field::host, "gw.test");
    if (!c.token.empty()) h.set(bhttp::field::authorization, "Bearer " + Token(c.token));
    // insert, unlike set, keeps repeated names as separate header lines; the gzip test depends on
    // two Accept-Encoding lines staying apart.
    for (const auto& [name, value] : c.headers) h.insert(name, value);
    // As the connection would frame it.
    if (!c.body.empty() && h.count(bhttp::field::content_length) == 0)
      h.set(bhttp::field::content_length, std::to_string(c.body.size()));
    // Only the text is replaced here; broken, budgetSpent and limitSeen carry over from the call
    // before.
    body_.text = c.body;
    http::Request r;
    EXPECT_TRUE(r.Reset(h, "203.0.113.9:5555", false, &body_).has_value());
    http::Response w;
    bool done = false;
    // co_spawn merely queues the coroutine, and the loop below drives io_ until the completion
    // handler sets done. r, w and done are locals used by reference, so returning earlier would
    // leave the coroutine with dangling references.
    asio::co_spawn(io_, router_.Serve(r, w), [&](const std::exception_ptr&) { done = true; });
    while (!done) io_.run_one();
    return w;
  }

  // Signed at the moment of the call, so the issue time in the claims is current.
  static std::string Token(const std::string& session) {
    return Sign(Key2048(), "RS256", AccessClaims(session, NowSeconds()));
  }

  static std::string Header(const http::Response& w, std::string_view name) {
    return std::string(w.GetHeader(name).value_or("<none>"));
  }

  asio::io_context io_;
  messaging::testing::FakeNats nc_;
  auth::AuthContextHolder auth_;
  invalidation::BasicInvalidationContext routing_;
  messaging::InboxPoolPtr pool_;
  GatewayConfig config_;
  APIInfo stats_;
  std::optional<RequestPipeline> pipeline_;
  http::Router router_;
  FixedBody body_;
  Asked asked_;
};

// Every refusal of the pipeline: status, exact body, and the core never asked.
TEST_F(PipelineTest, RefusesBeforeTheCore) {
  // Purge rows go to this route, whose own body and permission checks run ahead of forwarding.
  const std::string basic = "/api/v1/invalidations/basic";
  struct Case {
    const char* name;
    // Whether an auth snapshot has to be in place for the row.
    bool snapshot;
    // False drops the fake NATS connection for this row alone.
    bool connected;
    Call call;
    int status;
    std::string body;
  };
  // clang-format off
  const Case cases[] = {
      {"no snapshot yet", false, true, {}, 503, R"({"errorMsg":"service currently unavailable","errorCode":503})"},
      {"NATS down", true, false, {.token = "member"}, 503,
       R"({"errorMsg":"service currently unavailable","errorCode":503})"},
      {"no token", true, true, {}, 401, R"({"errorMsg":"no valid authorization header found","errorCode":401})"},
      {"body over the limit", true, true, {.method = "POST", .token = "member", .body = std::string(kMaxBody + 1, 'x')},
       413, R"({"errorMsg":"request body too large","errorCode":413})"},
      {"path id not a number", true, true, {.target = "/api/v1/accounts/x1", .token = "member"}, 400,
       R"({"errorMsg":"failed to handle request parameters"})"},
      {"unsupported version", true, true, {.target = "/api/v2/accounts", .token = "member"}, 400,
       R"({"errorMsg":"Version v2 is not a supported API Version.\nSupported versions are: v1 ","errorCode":400})"},
      {"parameters before version", true, true, {.target = "/api/v2/accounts/x1", .token = "member"}, 400,
       R"({"errorMsg":"failed to handle request parameters"})"},
      {"purge: no body", true, true, {.method = "POST", .target = basic, .token = "member"}, 400,
       R"({"errorMsg":"missing request body","errorCode":400})"},
      {"purge: body before version", true, true, {.method = "POST", .target = "/api/v2/invalidations/basic",
       .token = "member"}, 400, R"({"errorMsg":"missing request body","errorCode":400})"},
      {"purge: not JSON", true, true, {.method = "POST", .target = basic, .token = "member", .body = "{"}, 400,
       R"({"errorMsg":"invalid request body","errorCode":400})"},
      {"purge: broadcast by an organisation", true, true,
       {.method = "POST", .target = basic, .token = "reader", .body = R"({"domain":"x.test","broadcast":true})"}, 403,
       R"({"errorMsg":"broadcast requires sysadmin privileges","errorCode":403})"},
      {"purge: no permission", true, true,
       {.method = "POST", .target = basic, .token = "reader", .body = R"({"domain":"shop.example.com"})"}, 403,
       R"({"errorMsg":"missing required gateway permission","errorCode":403})"},
      {"purge: foreign domain", true, true,
       {.method = "POST", .target = basic, .token = "member", .body = R"({"domain":"other.example.com"})"}, 403,
       R"({"errorMsg":"domain not owned by or not deployed in your organization","errorCode":403})"},
      {"purge: empty domain", true, true,
       {.method = "POST", .target = basic, .token = "member", .body = R"({"domain":""})"}, 403,
       R"({"errorMsg":"domain not owned by or not deployed in your organization","errorCode":403})"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A snapshot stays in place for the rows that follow, so the row that needs none has to come
    // first in the table.
    if (c.snapshot && !auth_.HasSnapshot()) Install();
    if (!c.connected) nc_.LoseConnection(Error("nats: connection closed"));
    // Rows with two faults pin the order of the checks: /api/v2/accounts/x1 has a bad id and an
    // unsupported version, and the id is reported. For a purge under v2 without a body, the
    // missing body is reported.
    const http::Response w = Serve(c.call);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(w.Body(), c.body);
    EXPECT_EQ(Header(w, "Content-Type"), "application/json");
    // The counter is not reset between rows, so a request that slipped through would fail its own
    // row and those after it.
    EXPECT_EQ(asked_.calls, 0);
    // Undoes the lost connection; without it later rows would get the 503 of the "NATS down" row.
    nc_.Restore();
  }
}

TEST_F(PipelineTest, BodyReadFailuresAndTheLimit) {
  Install();
  // Has no body and hence no Content-Length, yet the pipeline still calls ReadBody, which is how
  // the broken flag takes effect.
  const Call post{.method = "PUT", .target = "/api/v1/accounts/7/lock", .token = "member"};
  body_.broken = true;
  http::Response w = Serve(post);
  EXPECT_EQ(w.Status(), 400);
  EXPECT_EQ(w.Body(), R"({"errorMsg":"failed to read request body","errorCode":400})");
  // Shows that the configured limit of 64 was passed down even though the read itself failed.
  EXPECT_EQ(body_.limitSeen, kMaxBody);
  EXPECT_EQ(asked_.calls, 0);

  // Exactly the limit passes.
  body_.broken = false;
  Call full = post;
  // 64 bytes against a limit of 64. The content is not JSON, and this route forwards it all the
  // same.
  full.body = std::string(kMaxBody, 'x');
  w = Serve(full);
  EXPECT_EQ(asked_.calls, 1);
  EXPECT_EQ(w.Status(), 200);
}

// A body that could not reach the core (its Base64 form alone is past what a
// NATS message carries) is refused for what it is before it is read whole;
// max-body-size keeps its 413 where it is the lower bound or the declared
// length is past it; basic invalidation has a bound of its own.
TEST_F(PipelineTest, BodiesNoMessageCanCarryAreRefusedUpFront) {
  Install();
  // 10 MiB, far above what the message size allows, so the Base64 bound is the one that applies.
  // Base64 turns 3 bytes into 4: 3,072 bytes become exactly 4,096, while 3,073 become 4,100 and no
  // longer fit.
  config_.maxBodySize = 10 << 20;
  nc_.maxPayload = 4096;  // 3,072 bytes of body at most, in Base64
  const std::string notForwardable = R"({"errorMsg":"nats: maximum payload exceeded"})";
  // Unlike the 500 above, this answer carries an errorCode and no trace id.
  const std::string tooLarge = R"({"errorMsg":"request body too large","errorCode":413})";
  const std::string lock = "/api/v1/accounts/7/lock";
  struct Case {
    const char* name;
    // Copied into config_ before the row is sent; 0 means no configured limit, and the message
    // bound still holds.
    std::int64_t maxBody;
    Call call;
    std::int64_t limit;  // what the body step reads at most
    int status;
    std::string body;  // with the trace id left out
  };
  // clang-format off
  const Case cases[] = {
      {"fits in Base64", 10 << 20, {.method = "PUT", .target = lock, .token = "member", .body = std::string(3072, 'x')},
       3072, 200, ""},
      {"one byte more", 10 << 20, {.method = "PUT", .target = lock, .token = "member", .body = std::string(3073, 'x')},
       3072, 500, notForwardable},
      {"no configured limit", 0, {.method = "PUT", .target = lock, .token = "member", .body = std::string(3073, 'x')},
       3072, 500, notForwardable},
      {"unauthenticated route", 10 << 20,
       {.method = "POST", .target = "/api/v1/auth/login", .body = std::string(3073, 'x')}, 3072, 500, notForwardable},
      {"max-body-size the lower", 100, {.method = "PUT", .target = lock, .token = "member", .body = std::string(101, 'x')},
       100, 413, tooLarge},
      {"declared past max-body-size", 5000,
       {.method = "PUT", .target = lock, .token = "member", .body = std::string(3073, 'x'),
        .headers = {{"Content-Length", "6000"}}},
       3072, 413, tooLarge},
      {"invalidation body bound", 10 << 20,
       {.method = "POST", .target = "/api/v1/invalidations/basic", .token = "member",
        .body = std::string(64 * 1024 + 1, ' ')},
       std::int64_t{64} * 1024, 413, tooLarge},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config_.maxBodySize = c.maxBody;
    // Reset for each row, because here some rows do reach the core and each is checked on its own.
    asked_.calls = 0;
    // A Content-Length given in the row is kept by Serve(). The row declaring 6,000 against a
    // limit of 5,000 gets 413 although its real 3,073 bytes also pass the message bound, which
    // alone would give 500.
    const http::Response w = Serve(c.call);
    // The lower of the two bounds wins: 100 when max-body-size is 100, otherwise 3,072. Basic
    // invalidation reads up to 65,536 bytes whatever the message bound is, and its row sends
    // 65,537.
    EXPECT_EQ(body_.limitSeen, c.limit);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(asked_.calls, c.status == 200 ? 1 : 0);
    // For accepted rows the reply body is not compared, which is why their expected body is empty.
    if (c.status == 200) continue;
    EXPECT_EQ(Header(w, "Content-Type"), "application/json");
    boost::json::object got = boost::json::parse(w.Body()).as_object();
    // The trace id differs from request to request, so its presence and length are checked and it
    // is then removed to let the rest compare exactly.
    if (c.status == 500) {
      ASSERT_TRUE(got.contains("traceId"));
      EXPECT_EQ(got["traceId"].as_string().size(), 22u);
      got.erase("traceId");
    }
    EXPECT_EQ(boost::json::serialize(got), c.body);
  }

  // The bodies of every connection together are past their budget: not the client's fault.
  config_.maxBodySize = kMaxBody;
  // FixedBody tests this flag before the size, and the body sent is a single byte, so the 503 can
  // come from the budget alone.
  body_.budgetSpent = true;
  const http::Response busy = Serve({.method = "PUT", .target = lock, .token = "member", .body = "x"});
  EXPECT_EQ(busy.Status(), 503);
  EXPECT_EQ(busy.Body(), R"({"errorMsg":"service currently unavailable","errorCode":503})");
}

// The map the core gets: the token gone, the session, the caller, the first
// query values, lower-case path variables, a trace id; on the route's
// subject with its timeout.
TEST_F(PipelineTest, ForwardsTheRequestParameterMap) {
  Install();
  const http::Response w =
      Serve({.target = "/api/v1/accounts/0042?q=1&q=2&empty", .token = "member", .headers = {{"x-custom", "a"}}});
  // Fatal, since parsing asked_.data below makes no sense if nothing was forwarded.
  ASSERT_EQ(asked_.calls, 1);
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(asked_.subject, "v1.kernos.account.read");
  EXPECT_EQ(asked_.timeout, config_.natsTimeout);

  const boost::json::object m = boost::json::parse(asked_.data).as_object();
  EXPECT_EQ(m.at("sessionId"), "member");
  // The key stays in the map with a null value; the token itself is not passed on.
  EXPECT_TRUE(m.at("headers").at("Authorization").is_null());
  // The name sent as x-custom arrives in canonical case, and its value arrives as an array.
  EXPECT_EQ(m.at("headers").at("X-Custom"), boost::json::array{"a"});
  EXPECT_FALSE(m.at("headers").as_object().contains("Host"));
  // The peer's address, port included, as Serve() supplied it.
  EXPECT_EQ(m.at("clientIP"), "203.0.113.9:5555");
  EXPECT_EQ(m.at("apiversion"), "v1");
  // Path variables stay text: 0042 passes the check for a number and keeps its leading zeros.
  EXPECT_EQ(m.at("id"), "0042");
  EXPECT_EQ(m.at("apimethod"), "GET");
  EXPECT_EQ(m.at("body"), "");
  // Of q=1&q=2 the first value is kept, and a name without a value maps to an empty string.
  EXPECT_EQ(m.at("query"), (boost::json::object{{"q", "1"}, {"empty", ""}}));
  EXPECT_EQ(m.at("traceId").as_string().size(), 22u);

  // A compiling operation waits for compile-timeout.
  Serve({.method = "PUT", .target = "/api/v1/qrlgroups/5/compile", .token = "member"});
  EXPECT_EQ(asked_.subject, "v1.kernos.qrlgroup.compile");
  // 40 seconds in place of the 3 that the account route above was given.
  EXPECT_EQ(asked_.timeout, config_.compileTimeout);
}

// What the core answers becomes the reply: status, headers and body.
TEST_F(PipelineTest, RelaysTheCoreReply) {
  Install();
  struct Case {
    const char* name;
    // Handed to AnswerWith() as it stands, so a row may also use bytes that are no complete
    // response, such as an empty string.
    std::string core;  // the core's reply bytes
    Call call;
    int status;
    std::string body;
    std::string contentType;
    std::string count;
  };
  // Its row shows that the core's data is dropped: the core sends an id, and the client gets 200
  // with an empty body.
  const Call del{.method = "DELETE", .target = "/api/v1/accounts/7", .token = "member"};
  // clang-format off
  const Case cases[] = {
      {"data", R"({"RespData":{"b":1,"a":"<&>"}})", {.token = "member"}, 200, R"({"a":"\u003c\u0026\u003e","b":1})",
       "application/json", "<none>"},
      {"no data", R"({"RespData":null})", {.token = "member"}, 200, "", "application/json", "<none>"},
      {"empty reply", "", {.token = "member"}, 200, "", "application/json", "<none>"},
      {"count", R"({"count":0,"RespData":[]})", {.token = "member"}, 200, "[]", "application/json", "0"},
      {"prom text", R"({"Format":"prom","Count":3,"RespData":"a 1\nb 2\n"})", {.token = "member"}, 200, "a 1\nb 2\n",
       "text/plain", "<none>"},
      {"empty error record", R"({"Error":{"errorMsg":"","errorCode":0},"RespData":[1]})", {.token = "member"}, 200,
       "[1]", "application/json", "<none>"},
      {"core error", R"({"Error":{"errorMsg":"no such account","errorCode":404,"data":{"x":1},"details":{"k":"v"}}})",
       {.token = "member"}, 404, R"({"errorMsg":"no such account","details":{"k":"v"}})", "application/json",
       "<none>"},
      {"core error, no status", R"({"Error":{"errorMsg":"odd"}})", {.token = "member"}, 500, R"({"errorMsg":"odd"})",
       "application/json", "<none>"},
      {"oauth error", R"({"Error":{"oAuthErrorKey":"invalid_grant","errorMsg":"expired","errorCode":400}})",
       {.token = "member"}, 400, R"({"error":"invalid_grant","error_description":"expired"})", "application/json",
       "<none>"},
      {"created", R"({"RespData":{"id":9}})", {.method = "POST", .target = "/api/v1/tags", .token = "member",
       .body = R"({"name":"edge_1-a"})"}, 201, R"({"id":9})", "application/json", "<none>"},
      {"empty success", R"({"RespData":{"id":9}})", del, 200, "", "application/json", "<none>"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerWith(c.core);
    const http::Response w = Serve(c.call);
    // A success status comes from the route, 201 for creating a tag. An error takes its status
    // from the core's errorCode, 404 in one row, and falls back to 500 when there is none. An
    // error record with empty text and code 0 counts as no error.
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(w.Body(), c.body);
    EXPECT_EQ(Header(w, "Content-Type"), c.contentType);
    // A count of 0 still produces the header, so zero is not treated as absent.
    EXPECT_EQ(Header(w, "X-Query-Count"), c.count);
  }
}

TEST_F(PipelineTest, CallFailuresAnswer500WithTheTraceId) {
  Install();
  struct Case {
    const char* name;
    // True sends the core bytes as a reply; false makes the call itself fail with err.
    bool answers;
    // A std::string with an explicit length, because the broken gzip bytes contain a NUL that
    // would end a C string early.
    std::string core;
    Error err;
    std::string message;
    // Needed for the gzip row, whose message goes on with a generated reply subject that cannot be
    // known beforehand.
    bool prefix = false;  // the message begins so
  };
  // clang-format off
  const Case cases[] = {
      {"timeout", false, "", Error("timeout waiting for reply on subject _INBOX.x", ErrorKind::timeout),
       "timeout waiting for reply on subject _INBOX.x"},
      {"not JSON", true, "{", Error(), json::Parse("{").error().Message()},
      {"not a Response", true, "[1]", Error(), "json: cannot unmarshal value into value of type Response"},
      {"broken gzip", true, std::string("\x1f\x8b\x08\x00garbage", 11), Error(),
       "gzip decompress reply on subject _INBOX.controller.", true},
  };
  // clang-format on
  const std::string subject = "v1.kernos.account.all";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answers) AnswerWith(c.core);
    else FailWith(c.err);
    // Snapshot() returns a map, and indexing it creates an empty entry for a subject not seen yet,
    // so the first row starts from 0.
    const std::int64_t before = stats_.Snapshot()[subject].requests;
    const http::Response w = Serve({.token = "member"});
    EXPECT_EQ(w.Status(), 500);
    EXPECT_EQ(Header(w, "Content-Type"), "application/json");
    const boost::json::object body = boost::json::parse(w.Body()).as_object();
    // Exactly errorMsg and traceId; failures of the call itself carry no errorCode.
    EXPECT_EQ(body.size(), 2u) << w.Body();
    EXPECT_EQ(body.at("traceId").as_string().size(), 22u);
    const std::string message(body.at("errorMsg").as_string());
    if (c.prefix) EXPECT_TRUE(message.starts_with(c.message)) << message;
    else EXPECT_EQ(message, c.message);
    // Failed dispatches count too.
    EXPECT_EQ(stats_.Snapshot()[subject].requests, before + 1);
  }
}

TEST_F(PipelineTest, GzipsLargeBodiesForClientsThatAcceptIt) {
  Install();
  // A JSON string of n characters encodes to n + 2 bytes.
  auto reply = [](std::size_t bytes) { return Sprintf(R"({"RespData":"%s"})", std::string(bytes - 2, 'a')); };
  const std::vector<std::pair<std::string, std::string>> accepts = {{"Accept-Encoding", "deflate, gzip;q=1"}};

  // The threshold is exclusive: 1,024 bytes go out plain, 1,025 are compressed.
  AnswerWith(reply(1024));
  http::Response w = Serve({.token = "member", .headers = accepts});
  EXPECT_EQ(w.Body().size(), 1024u);
  EXPECT_EQ(Header(w, "Content-Encoding"), "<none>");

  AnswerWith(reply(1025));
  w = Serve({.token = "member", .headers = accepts});
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(Header(w, "Content-Encoding"), "gzip");
  EXPECT_EQ(Header(w, "Vary"), "Accept-Encoding");
  // Unpacked again, as the compressed bytes are of no interest: 1,023 letters and two quotes make
  // the 1,025 bytes.
  auto plain = messaging::gunzipData(w.Body());
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, "\"" + std::string(1023, 'a') + "\"");

  // Without gzip among the first line's codings the body goes out plain.
  w = Serve({.token = "member", .headers = {{"Accept-Encoding", "br"}, {"Accept-Encoding", "gzip"}}});
  EXPECT_EQ(w.Body().size(), 1025u);
  EXPECT_EQ(Header(w, "Content-Encoding"), "<none>");

  // A gzip core reply is read like a plain one.
  auto packed = messaging::gzipData(R"({"RespData":[1,2]})");
  ASSERT_TRUE(packed.has_value());
  AnswerWith(*packed);
  w = Serve({.token = "member"});
  EXPECT_EQ(w.Body(), "[1,2]");
}

// The endpoints' own steps: login fills the callback from the options read
// at start-up; a refused refresh token is answered with its status alone.
TEST_F(PipelineTest, LoginAndRefreshEndpoints) {
  Install();
  // Sent without a token, which login does not need. The callback is present but empty, and that
  // too is filled in.
  Serve({.method = "POST", .target = "/api/v1/auth/login?callback="});
  ASSERT_EQ(asked_.calls, 1);
  // Copied out of the parsed document, which is a temporary and gone after this statement.
  const boost::json::value query = boost::json::parse(asked_.data).at("query");
  const std::string callback(query.at("callback").as_string());
  EXPECT_TRUE(callback.starts_with("http://gw.example:8443/api/v1/")) << callback;
  EXPECT_NE(callback.find("_ID_"), std::string::npos) << callback;
  // Not part of the request, so the endpoint added it, as text and not as a boolean.
  EXPECT_EQ(query.at("oauth"), "false");

  // Token() signs access claims, and this endpoint does not accept them.
  const http::Response w = Serve({.method = "POST", .target = "/api/v1/auth/refresh", .token = "member"});
  EXPECT_EQ(w.Status(), 401);
  EXPECT_EQ(w.Body(), "");
  EXPECT_EQ(Header(w, "Content-Type"), "<none>");
  // Still the one call made by login, so the refusal came before the core.
  EXPECT_EQ(asked_.calls, 1);
}

// The purge route's own step, where it lets a request through: the parsed
// record, domain normalised, waits in "parsedBody".
TEST_F(PipelineTest, PurgeCheckPasses) {
  Install();
  struct Case {
    const char* name;
    // Name of a session from Install(), used directly as the session id.
    const char* session;
    const char* body;
    const char* domain;
  };
  // clang-format off
  const Case cases[] = {
      {"no organisation, broadcast", "admin", R"({"domain":"","broadcast":true})", ""},
      {"no organisation, any domain", "admin", R"({"domain":"elsewhere.test"})", "elsewhere.test"},
      {"own domain, normalised", "member", R"({"domain":" Shop.Example.COM. "})", "shop.example.com"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ds::RequestParams p;
    p.sessionId = c.session;
    p.body = c.body;
    // Called without router or token; the step needs only the snapshot, the session id and the
    // body text, and it writes its result into p.
    const StepResult<> r = CheckPurge(auth_, p);
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(p.parsedBody.has_value());
    // Blanks are trimmed, letters lowered and the final dot removed. The "member" row passes
    // because the result, shop.example.com, equals the domain stored for organisation 7.
    EXPECT_EQ(p.parsedBody->domain, c.domain);
  }
}

}  // namespace
}  // namespace apigw::gateway
