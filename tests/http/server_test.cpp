/*
 * Runs a real server on a loopback port and checks over sockets what clients, handlers and the
 * observer see of it. TestRouter supplies the routes; a fixture wraps them in a RunningServer,
 * whose threads call router_.Serve while the test thread talks through Client. Variants of the
 * fixture change the options or the number of io_contexts to show time-outs, thread placement,
 * large replies, TLS and traffic reports. Results that arise on server threads reach the test
 * through globals or a Recorder, guarded by mutexes or atomics, and are awaited with WaitFor or
 * read after a pause. Most expectations depend on the sizes and delays chosen in the routes and
 * options, so these must be changed together.
 */
#include "http/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/idle_buffers.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "http/run_loop.hpp"
#include "server_fixture.hpp"
#include "support/wait.hpp"
#include "test_client.hpp"

namespace apigw::http {
namespace {

using testing::Client;
using testing::Reply;
using testing::RequestText;
using testing::RunningServer;
using namespace std::chrono_literals;

constexpr std::string_view kServerName = "TestServer/1.0";
// Bodies in the tests are cut to this: "0123456789" just fits, and one more byte is too large.
constexpr std::int64_t kBodyLimit = 10;

// as_tuple hands the timer's error back as a value, so a cancelled wait ends the sleep early
// instead of throwing into the handler.
boost::asio::awaitable<void> Sleep(std::chrono::milliseconds d) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor);
  t.expires_after(d);
  co_await t.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

// Guards lost_reply, which a server thread writes and the test thread polls.
std::mutex lost_mu;
std::string lost_reply;  // what the server told about the reply of /lost

// Routes that show what the server hands a handler.
Router TestRouter() {
  // The order of the Add calls is part of the tests: observers report a route by its index,
  // counted from 0. ObservedServerTest expects 1 for /accounts/{id}, 2 for /echo and 8 for /throw,
  // so a route inserted before these breaks it; append new ones.
  Router r;
  auto text = [](const std::string& body) {
    // The inner lambda is a coroutine and reads body through its closure, not from its own frame.
    // The closure kept in the router must therefore outlive the call.
    return [body](Request&, Response& res) -> boost::asio::awaitable<void> {
      res.SetBody(body);
      co_return;
    };
  };
  EXPECT_TRUE(r.Add("GET", "/api/{apiVersion}/accounts", text("All")));
  EXPECT_TRUE(
      r.Add("GET", "/api/{apiVersion}/accounts/{id}", [](Request& req, Response& res) -> boost::asio::awaitable<void> {
        // Var can be dereferenced unchecked because this handler is reached only through a
        // template that has {id}.
        res.SetBody("Read " + std::string(*req.Var("id")));
        co_return;
      }));
  // reads the body under a small limit and answers like the pipeline does
  EXPECT_TRUE(r.Add("POST", "/echo", [](Request& req, Response& res) -> boost::asio::awaitable<void> {
    auto body = co_await req.ReadBody(kBodyLimit);
    if (!body) {
      // Only passing the limit gives 413; a malformed or truncated body gives 400. The message
      // goes into X-Error so that tests can tell the causes apart.
      res.SetStatus(IsBodyTooLarge(body.error()) ? 413 : 400);
      res.SetHeader("X-Error", body.error().Message());
      co_return;
    }
    res.SetBody(*body);
  }));
  EXPECT_TRUE(r.Add("POST", "/unlimited", [](Request& req, Response& res) -> boost::asio::awaitable<void> {
    // A limit of 0 means no limit, not an empty body.
    auto body = co_await req.ReadBody(0);
    res.SetBody(body ? std::to_string(body->size()) : body.error().Message());
  }));
  EXPECT_TRUE(r.Add("POST", "/twice", [](Request& req, Response& res) -> boost::asio::awaitable<void> {
    auto first = co_await req.ReadBody(0);
    // The body can be taken once; this second read must come back as an error rather than as an
    // empty success.
    auto second = co_await req.ReadBody(0);
    res.SetBody(*first + "|" + (second ? "again" : second.error().Message()));
  }));
  EXPECT_TRUE(r.Add("POST", "/ignore", text("ignored")));
  EXPECT_TRUE(r.Add("HEAD", "/head", text("abc")));
  EXPECT_TRUE(r.Add("GET", "/slow", [](Request&, Response& res) -> boost::asio::awaitable<void> {
    co_await Sleep(400ms);
    res.SetBody("late");
  }));
  EXPECT_TRUE(r.Add("GET", "/throw", [](Request&, Response&) -> boost::asio::awaitable<void> {
    throw std::runtime_error("boom");
    // Never reached, but it makes the lambda a coroutine. Without it the exception would leave the
    // plain call, before there is anything to await.
    co_return;
  }));
  EXPECT_TRUE(r.Add("GET", "/lost", [](Request&, Response& res) -> boost::asio::awaitable<void> {
    // Runs on a server thread once writing the reply has failed, long after the handler has set
    // it, so it touches globals only under the lock.
    res.SetWriteFailed([](const Error& err) {
      std::lock_guard lock(lost_mu);
      lost_reply = err.Message();
    });
    co_await Sleep(300ms);  // the client resets the connection meanwhile
    res.SetBody(std::string(std::size_t{64} * 1024, 'x'));
  }));
  EXPECT_TRUE(r.Add("GET", "/thread", [](Request&, Response& res) -> boost::asio::awaitable<void> {
    // The hash serves only for comparing threads within this process: equal text means the same
    // thread served both requests.
    res.SetBody(std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    co_return;
  }));
  EXPECT_TRUE(r.Add("GET", "/info", [](Request& req, Response& res) -> boost::asio::awaitable<void> {
    std::string out;
    out += "method=" + std::string(req.Method()) + "\n";
    out += "path=" + std::string(req.Path()) + "\n";
    out += "rawpath=" + std::string(req.RawPath()) + "\n";
    out += "rawquery=" + std::string(req.RawQuery()) + "\n";
    for (const auto& q : req.Query()) out += "query " + q.key + "=" + q.value + "\n";
    for (const auto& f : req.Headers()) out += "field " + std::string(f.name) + "=" + std::string(f.value) + "\n";
    // Looked up in lower case although the client sends X-Custom, to show that names match in any
    // case.
    out += "x-custom=" + std::string(req.Header("x-custom").value_or("-")) + "\n";
    out += "host=" + std::string(req.Host()) + "\n";
    out += "remote=" + std::string(req.RemoteAddr()) + "\n";
    out += std::string("tls=") + (req.Tls() ? "1" : "0") + "\n";
    res.SetBody(out);
    co_return;
  }));
  return r;
}

ServerOptions Options() {
  ServerOptions o;
  o.serverHeader = kServerName;
  // Small enough to exceed cheaply: a 5000-byte field is refused with 431, while a request padded
  // with 3000 bytes still passes.
  o.maxHeaderBytes = 4096;
  return o;
}

// Base fixture: one server with the routes of TestRouter, on one io_context run by two threads.
// Derived fixtures pass other options to the constructor.
class ServerTest : public ::testing::Test {
 protected:
  explicit ServerTest(ServerOptions options = Options())
      : router_(TestRouter()),
        server_([this](Request& q, Response& s) { return router_.Serve(q, s); }, std::move(options)) {}

  // The constructor has already tried to listen, but a fatal assertion needs a void function, so
  // the result is checked here. A failure skips the test body.
  void SetUp() override { ASSERT_TRUE(server_.Listened()) << server_.Listened().error().Message(); }

  unsigned short Port() const { return server_.Port(); }

  // Declared before server_ on purpose: the handler uses router_ from the server's threads.
  // Members are destroyed in reverse, so server_ stops and joins those threads while router_ still
  // exists.
  Router router_;
  RunningServer server_;
};

TEST_F(ServerTest, RoutingRepliesOverTheWireAllCarryTheServerField) {
  struct Case {
    std::string_view method, target;
    int status;
    std::string_view body;
    std::string_view location;  // expected Location, if any
  };
  // Paths are decoded before they are cleaned and matched. %2E%2E acts as "..", so
  // accounts/%2E%2E/x%3F redirects to /api/v1/x%3F, with the %3F still escaped. a%2Fb becomes two
  // segments and fits no route, while a%20b is one segment, "a b". A redirect keeps the query,
  // even an empty one: //x? goes to /x?.
  const Case cases[] = {
      {"GET", "/api/v1/accounts", 200, "All", ""},
      {"PATCH", "/api/v1/accounts", 405, "", ""},
      {"GET", "/api/v1/accounts/", 404, "404 page not found\n", ""},
      {"GET", "/nothing", 404, "404 page not found\n", ""},
      {"GET", "//api/./v1/../v1/accounts?x=1", 301, "", "/api/v1/accounts?x=1"},
      {"GET", "/api/v1//accounts/", 301, "", "/api/v1/accounts/"},
      {"GET", "//x?", 301, "", "/x?"},
      {"GET", "/api/v1/accounts/%2E%2E/x%3F", 301, "", "/api/v1/x%3F"},
      {"GET", "/api/v1/accounts/a%20b", 200, "Read a b", ""},
      {"GET", "/api/v1/accounts/a%2Fb", 404, "404 page not found\n", ""},
      {"GET", "/api/v1/accounts/caf\xC3\xA9|{}", 200, "Read caf\xC3\xA9|{}", ""},
      {"OPTIONS", "*", 200, "", ""},
      // an absolute URL keeps its scheme and authority in the redirect
      {"GET", "http://example.org//api/v1/accounts?x", 301, "", "http://example.org/api/v1/accounts?x"},
      {"GET", "http://example.org/api/v1/accounts", 200, "All", ""},
  };
  // One connection carries the whole table, so redirects, 404 and 405 replies must also leave it
  // usable.
  Client c(Port());
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.method) + " " + std::string(k.target));
    auto r = c.Exchange(RequestText(k.method, k.target));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    EXPECT_EQ(r->body, k.body);
    EXPECT_EQ(r->Field("Server"), kServerName);
    EXPECT_TRUE(r->Field("Date"));
    // Replies without a body must say so with a length of 0; otherwise the client could not tell
    // where the next reply starts.
    EXPECT_EQ(r->Field("Content-Length"), std::to_string(k.body.size()));
    if (!k.location.empty()) {
      EXPECT_EQ(r->Field("Location"), k.location);
    }
    if (k.status == 404) {
      EXPECT_EQ(r->Field("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r->Field("X-Content-Type-Options"), "nosniff");
    }
  }
}

TEST_F(ServerTest, HandlerSeesTheRequestAsReceived) {
  Client c(Port());
  auto r = c.Exchange(
      "GET /info?b=2&a=1&b=3&c&bad=%zz HTTP/1.1\r\nHost: example.org:8080\r\nX-Custom: v1\r\n"
      "x-lower: v2\r\nX-CUSTOM: v3\r\n\r\n");
  ASSERT_TRUE(r);
  // Fields of the same name are grouped at the first one: X-CUSTOM, sent last, is listed before
  // x-lower, and a lookup returns the first value, v1. In the query, c has an empty value, and
  // bad=%zz is missing from the parsed pairs but stays in the raw text.
  const std::string want_prefix =
      "method=GET\npath=/info\nrawpath=/info\nrawquery=b=2&a=1&b=3&c&bad=%zz\n"
      "query b=2\nquery a=1\nquery c=\n"
      "field Host=example.org:8080\nfield X-Custom=v1\nfield X-CUSTOM=v3\nfield x-lower=v2\n"
      "x-custom=v1\nhost=example.org:8080\n";
  ASSERT_EQ(r->body.substr(0, want_prefix.size()), want_prefix) << r->body;
  // The client's port varies from run to run, hence a pattern instead of fixed text.
  EXPECT_TRUE(std::regex_search(r->body, std::regex("\nremote=127\\.0\\.0\\.1:[0-9]+\ntls=0\n$"))) << r->body;
}

TEST_F(ServerTest, BodyLimitIsExactAndTooLargeClosesTheConnection) {
  {
    Client c(Port());
    auto ok = c.Exchange(RequestText("POST", "/echo", "", "0123456789"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, "0123456789");
    // still open for the next request
    auto next = c.Exchange(RequestText("GET", "/api/v1/accounts"));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "All");
  }
  struct Case {
    std::string name, request;
  };
  // The chunked case sends 5 + 6 = 11 bytes, so neither chunk is too large by itself; the limit
  // applies to the running total.
  const Case too_large[] = {
      {"length one past", RequestText("POST", "/echo", "", "0123456789X")},
      {"chunked one past",
       "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n01234\r\n6\r\n56789X\r\n0\r\n\r\n"},
      // refused on the declared length, before the body is sent
      {"declared only", "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 1000000\r\n\r\n"},
  };
  for (const auto& k : too_large) {
    SCOPED_TRACE(k.name);
    // A new client for each case, because a 413 ends the connection: the unread rest of the body
    // would otherwise be taken for the next request.
    Client c(Port());
    auto r = c.Exchange(k.request);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(r->Field("X-Error"), "http: request body too large");
    EXPECT_EQ(r->Field("Connection"), "close");
    EXPECT_EQ(r->Field("Server"), kServerName);
    EXPECT_TRUE(c.WaitClosed());
  }
  Client c(Port());
  // Chunks of 4 and 6 bytes make exactly 10. Size lines and the extension ";ext=1" do not count
  // towards the limit and do not show up in the body.
  auto chunked = c.Exchange(
      "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: "
      "chunked\r\n\r\n4;ext=1\r\n0123\r\n6\r\n456789\r\n0\r\n\r\n");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->status, 200);
  EXPECT_EQ(chunked->body, "0123456789");
}

TEST_F(ServerTest, BrokenBodiesAreReadErrorsThatCloseTheConnection) {
  struct Case {
    std::string name, request, error;
    // Whether the client ends its sending side after the request. The cut-short case sends 3 of 8
    // declared bytes; without the end of stream the server would go on waiting for the other 5.
    bool halfClose;
  };
  const Case cases[] = {
      {"bad chunk size", "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n",
       "malformed chunked encoding", false},
      {"chunk without its line end",
       "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabXY3\r\n",
       "malformed chunked encoding", false},
      {"body cut short", "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 8\r\n\r\nabc", "unexpected EOF", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Client c(Port());
    ASSERT_TRUE(c.Send(k.request));
    // Closes one direction only, so the error reply can still be read.
    if (k.halfClose) c.ShutdownWrite();
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->Field("X-Error"), k.error);
    EXPECT_EQ(r->Field("Connection"), "close");
    EXPECT_TRUE(c.WaitClosed());
  }
}

TEST_F(ServerTest, UnreadBodiesAreDrainedOrTheConnectionCloses) {
  Client c(Port());
  // The handler never reads these 1000 bytes. The server has to skip them, or it would parse the
  // x's as the next request line.
  const std::string body(1000, 'x');
  auto r = c.Exchange(RequestText("POST", "/ignore", "", body));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ignored");
  // No Connection field on an HTTP/1.1 reply means that the connection stays open.
  EXPECT_FALSE(r->Field("Connection"));
  r = c.Exchange("POST /ignore HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ignored");
  // the next request on the same connection is parsed from the right place
  r = c.Exchange(RequestText("GET", "/api/v1/accounts"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "All");

  // too much to drain: the reply says close, and the connection closes
  Client big(Port());
  // Ten million bytes are declared and none sent, so the reply has to come without waiting for the
  // body.
  r = big.Exchange("POST /ignore HTTP/1.1\r\nHost: t\r\nContent-Length: 10000000\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ignored");
  EXPECT_EQ(r->Field("Connection"), "close");
  EXPECT_TRUE(big.WaitClosed());
}

TEST_F(ServerTest, ReadBodyWithoutLimitAndOnlyOnce) {
  Client c(Port());
  // Far above the limit that /echo uses, so a default limit hidden behind the 0 would show here.
  const std::string body(300000, 'y');
  auto r = c.Exchange(RequestText("POST", "/unlimited", "", body));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "300000");
  // Without a body the read succeeds with 0 bytes; it is not an error.
  r = c.Exchange(RequestText("POST", "/unlimited"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "0");
  r = c.Exchange(RequestText("POST", "/twice", "", "abc"));
  ASSERT_TRUE(r);
  // The first read returned the whole body and stays valid; only the second one fails.
  EXPECT_EQ(r->body, "abc|http: invalid Read on closed Body");
}

TEST_F(ServerTest, ServerAnswersRequestsItCannotTakeThenCloses) {
  struct Case {
    std::string name, request;
    int status;
    std::string body;
  };
  // The binary case passes its length, 11, to std::string, since the bytes include zeros that
  // would otherwise end the text. Most of these requests fail while the header is parsed and so
  // never reach a route. The 501 cases are for codings other than plain chunked, and chunked
  // together with a length is a 400.
  const Case cases[] = {
      {"garbage line", "HELLO\r\n\r\n", 400, "400 Bad Request"},
      {"binary", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n", 400, "400 Bad Request"},
      {"bad version", "GET / HTTP/9.x\r\n\r\n", 400, "400 Bad Request"},
      {"bad escape", "GET /a%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400, "400 Bad Request"},
      {"relative target", "GET api/v1 HTTP/1.1\r\nHost: t\r\n\r\n", 400, "400 Bad Request"},
      {"no host", "GET /api/v1/accounts HTTP/1.1\r\n\r\n", 400, "400 Bad Request: missing required Host header"},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, "400 Bad Request: too many Host headers"},
      {"bad field", "GET / HTTP/1.1\r\nHost: t\r\nBad Field: x\r\n\r\n", 400, "400 Bad Request"},
      {"header too large", "GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(5000, 'a') + "\r\n\r\n", 431,
       "431 Request Header Fields Too Large"},
      {"many fields",
       "GET / HTTP/1.1\r\nHost: t\r\n" +
           [] {
             std::string s;
             // The 500 short fields add up to 5390 bytes: 10 of 9 bytes, 90 of 10 and 400 of 11.
             // No single field is large, but together they pass the 4096 allowed.
             for (int i = 0; i < 500; ++i) s += "X-F" + std::to_string(i) + ": v\r\n";
             return s;
           }() +
           "\r\n",
       431, "431 Request Header Fields Too Large"},
      {"unknown coding", "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n", 501,
       "Unsupported transfer encoding"},
      {"coding list", "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501,
       "Unsupported transfer encoding"},
      {"coding and length",
       "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n", 400,
       "400 Bad Request"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Client c(Port());
    auto r = c.Exchange(k.request);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    EXPECT_EQ(r->body, k.body);
    EXPECT_EQ(r->Field("Server"), kServerName);
    // After a refused request the server cannot tell where the next one would begin, so it must
    // announce the close and carry it out.
    EXPECT_EQ(r->Field("Connection"), "close");
    EXPECT_TRUE(c.WaitClosed());
  }
}

TEST_F(ServerTest, KeepAliveServesManyRequestsAndPipelines) {
  Client c(Port());
  // The number in the path differs per request, so a reply left over from an earlier one would be
  // noticed.
  for (int i = 0; i < 300; ++i) {
    auto r = c.Exchange(RequestText("GET", "/api/v1/accounts/" + std::to_string(i)));
    ASSERT_TRUE(r) << i;
    ASSERT_EQ(r->body, "Read " + std::to_string(i));
  }
  // Four requests in one send. The replies must come back in the same order, although the requests
  // need different handling: a body to read and a HEAD without reply bytes.
  ASSERT_TRUE(c.Send(RequestText("GET", "/api/v1/accounts/a") + RequestText("POST", "/echo", "", "xyz") +
                     RequestText("HEAD", "/head") + RequestText("GET", "/api/v1/accounts/b")));
  auto a = c.Read();
  auto e = c.Read();
  // The flag marks a reply to HEAD: its Content-Length of 3 is not followed by any bytes, and
  // waiting for them would eat into the next reply.
  auto h = c.Read(true);
  auto b = c.Read();
  ASSERT_TRUE(a && e && h && b);
  EXPECT_EQ(a->body, "Read a");
  EXPECT_EQ(e->body, "xyz");
  // HEAD: the length of the body it would have had, and no body bytes
  EXPECT_EQ(h->Field("Content-Length"), "3");
  EXPECT_EQ(b->body, "Read b");
}

TEST_F(ServerTest, Http10ClosesUnlessAskedToKeepAlive) {
  Client once(Port());
  // HTTP/1.0 may leave out Host; the same omission in HTTP/1.1 is answered with 400.
  auto r = once.Exchange("GET /api/v1/accounts HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "All");
  EXPECT_TRUE(once.WaitClosed());

  Client kept(Port());
  r = kept.Exchange("GET /api/v1/accounts HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Field("Connection"), "keep-alive");
  // The version counts per request: this HTTP/1.1 one on the same connection would keep it open by
  // default, so it asks for the close.
  r = kept.Exchange(RequestText("GET", "/api/v1/accounts", "Connection: close\r\n"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Field("Connection"), "close");
  EXPECT_TRUE(kept.WaitClosed());
}

TEST_F(ServerTest, ExpectContinueIsAnsweredWhenTheBodyIsRead) {
  Client c(Port());
  // Only the header is sent. The handler's ReadBody triggers the interim 100, which is the first
  // reply to arrive here; sending the body at once would hide a missing 100.
  auto cont = c.Exchange("POST /echo HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  ASSERT_TRUE(cont);
  EXPECT_EQ(cont->status, 100);
  // These are the 5 declared bytes; the final reply follows as a second message to the same
  // request.
  ASSERT_TRUE(c.Send("hello"));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "hello");

  // nobody reads it: no 100, and the connection ends after the reply
  Client unread(Port());
  // Without a 100 the client may or may not still send its 5 bytes, so the server cannot know
  // where a next request would start and closes instead of draining.
  r = unread.Exchange("POST /ignore HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->Field("Connection"), "close");

  Client odd(Port());
  // An expectation other than 100-continue is refused with 417, even though the body is already
  // there.
  r = odd.Exchange("POST /echo HTTP/1.1\r\nHost: t\r\nExpect: something\r\nContent-Length: 1\r\n\r\nx");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 417);
}

TEST_F(ServerTest, ManyConcurrentConnections) {
  constexpr int kClients = 32, kRequests = 25;
  // Client threads only count successes; a lost or swapped reply shows as a total below 32 * 25 =
  // 800.
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      Client c(Port());
      for (int j = 0; j < kRequests; ++j) {
        // Unique for the client and the request, for example "3-17", so a reply that went to the
        // wrong connection does not match.
        const std::string id = std::to_string(i) + "-" + std::to_string(j);
        auto r = c.Exchange(RequestText("GET", "/api/v1/accounts/" + id));
        if (r && r->body == "Read " + id) ++ok;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), kClients * kRequests);
}

TEST_F(ServerTest, ALostReplyIsToldWithTheWriteError) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(Port());
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string req = RequestText("GET", "/lost");
  ASSERT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  // Time for the server to take the request and start the handler, which then sleeps for 300 ms.
  // The reset at about 50 ms thus falls well before the reply is written.
  std::this_thread::sleep_for(50ms);
  const linger reset{1, 0};  // close with a reset: the reply has nowhere to go
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);
  // The callback runs on a server thread some time after the close, so its text is polled for, up
  // to 5 seconds.
  ASSERT_TRUE(apigw::testing::WaitFor(
      [] {
        std::lock_guard lock(lost_mu);
        return !lost_reply.empty();
      },
      5s));
  std::lock_guard lock(lost_mu);
  // The text has the form "write tcp address:port->address:port: write: reason". The ports and the
  // reason are left open, as they can differ between runs.
  EXPECT_TRUE(lost_reply.starts_with("write tcp 127.0.0.1:")) << lost_reply;
  EXPECT_NE(lost_reply.find("->127.0.0.1:"), std::string::npos) << lost_reply;
  EXPECT_NE(lost_reply.find(": write: "), std::string::npos) << lost_reply;
}

TEST_F(ServerTest, AThrowingHandlerLosesItsConnectionOnly) {
  Client c(Port());
  // No reply at all is expected, not a 500: the exception ends the connection's coroutine before
  // anything is written.
  EXPECT_FALSE(c.Exchange(RequestText("GET", "/throw")));
  Client next(Port());
  auto r = next.Exchange(RequestText("GET", "/api/v1/accounts"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "All");
}

TEST_F(ServerTest, StopClosesIdleConnectionsAndEndsServe) {
  Client c(Port());
  ASSERT_TRUE(c.Exchange(RequestText("GET", "/api/v1/accounts")));
  // The fixture's destructor calls Stop again. That works because Stop clears its list of threads
  // after joining them, so the second call joins none.
  server_.Stop();
  EXPECT_TRUE(c.WaitClosed());
  // Ended is set on a server thread; it can be read without a lock here because Stop has joined
  // those threads.
  ASSERT_TRUE(server_.Ended());
  EXPECT_EQ(server_.Ended()->Message(), "http: Server closed");
}

// The gateway's way: one io_context per thread, connections dealt out in turn.
class SingleThreadedContextsTest : public ::testing::Test {
 protected:
  // The 2 asks for two io_contexts with one thread each, where ServerTest has two threads on a
  // single one.
  SingleThreadedContextsTest()
      : router_(TestRouter()),
        server_([this](Request& q, Response& s) { return router_.Serve(q, s); }, Options(), "127.0.0.1", 2) {}

  Router router_;
  RunningServer server_;
};

TEST_F(SingleThreadedContextsTest, EachConnectionStaysOnOneThreadAndConnectionsAreSpread) {
  ASSERT_TRUE(server_.Listened());
  std::set<std::string> threads;
  std::vector<std::unique_ptr<Client>> clients;
  // All four connections are opened before the first request. Dealt out in turn over two contexts,
  // they come to two per thread.
  for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<Client>(server_.Port()));
  for (auto& c : clients) {
    std::set<std::string> own;
    for (int j = 0; j < 3; ++j) {
      auto r = c->Exchange(RequestText("GET", "/thread"));
      ASSERT_TRUE(r);
      own.insert(r->body);
    }
    // Three requests on one connection must all report the same thread; only the union over the
    // connections may hold both.
    EXPECT_EQ(own.size(), 1u);
    threads.insert(own.begin(), own.end());
  }
  EXPECT_EQ(threads.size(), 2u);

  server_.Stop();
  for (auto& c : clients) EXPECT_TRUE(c->WaitClosed());
  ASSERT_TRUE(server_.Ended());
  EXPECT_EQ(server_.Ended()->Message(), "http: Server closed");
}

// A connection that has served a request keeps its read buffer for a
// second; then the wait for the next request is begun again with a small
// one. Requests after that, pipelined ones too, are served as before.
TEST_F(SingleThreadedContextsTest, AKeptConnectionIsServedAfterItsBufferIsTakenBack) {
  ASSERT_TRUE(server_.Listened());
  Client c(server_.Port());
  // The padding makes the request large, so it has to be read correctly even when the wait for it
  // began with a small buffer, yet it stays under the 4096-byte header limit.
  const std::string big = "GET /api/v1/accounts HTTP/1.1\r\nHost: t\r\nX-Pad: " + std::string(3000, 'p') + "\r\n\r\n";
  auto first = c.Exchange(big);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "All");
  // Half a second beyond the keeping time, so that the buffer is gone before the next request
  // arrives.
  std::this_thread::sleep_for(detail::IdleBuffers::kKeepFor + 500ms);
  auto after = c.Exchange(big);
  ASSERT_TRUE(after) << "no reply once the buffer was taken back";
  EXPECT_EQ(after->body, "All");
  std::this_thread::sleep_for(detail::IdleBuffers::kKeepFor + 500ms);
  // After a second pause two requests arrive together; bytes of the second one that were read
  // along with the first must not be lost.
  ASSERT_TRUE(c.Send(RequestText("GET", "/api/v1/accounts") + RequestText("GET", "/thread")));
  auto one = c.Read();
  auto two = c.Read();
  ASSERT_TRUE(one);
  ASSERT_TRUE(two);
  EXPECT_EQ(one->body, "All");
  EXPECT_FALSE(two->body.empty());
}

// Guards quiet_threads, which the hook fills on a server thread.
std::mutex quiet_mu;
std::vector<std::string> quiet_threads;
// A plain function, since its address is what SetQuietHook is given. It stores the thread in the
// same form as the /thread route replies, so the two can be compared as text.
void RecordQuietThread() {
  std::lock_guard lock(quiet_mu);
  quiet_threads.push_back(std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
}

TEST_F(SingleThreadedContextsTest, ALoopThatGoesQuietRunsTheHookOnItsOwnThread) {
  ASSERT_TRUE(server_.Listened());
  SetQuietHook(&RecordQuietThread);
  const auto before = std::chrono::steady_clock::now();
  Client c(server_.Port());
  auto r = c.Exchange(RequestText("GET", "/thread"));
  ASSERT_TRUE(r);
  // The 100 ms of slack lets the recorded time lie slightly before the moment the test took.
  EXPECT_GE(LastRequestWait(), before - 100ms);
  // Still shorter than the time a buffer is kept, so the loop does not count as quiet yet.
  std::this_thread::sleep_for(500ms);
  {
    std::lock_guard lock(quiet_mu);
    EXPECT_TRUE(quiet_threads.empty()) << "quiet while a request was just served";
  }
  std::this_thread::sleep_for(detail::IdleBuffers::kKeepFor + 500ms);
  // Removed before the results are checked, so that no call outside this test adds to the list.
  SetQuietHook(nullptr);
  std::lock_guard lock(quiet_mu);
  // One call in all, although two loops are running: the loop that served nothing stays out, and
  // the other does not repeat the hook while it remains quiet.
  ASSERT_EQ(quiet_threads.size(), 1u);
  EXPECT_EQ(quiet_threads[0], r->body);
}

// Short limits so that every time-out shows within a test.
ServerOptions ShortTimeouts() {
  ServerOptions o = Options();
  // The tests rely on how these compare. The 400 ms of /slow exceed the write limit, and a pause
  // of 300 ms lies between the header limit of 200 and the idle limit of 600. The read limit is
  // long enough not to interfere.
  o.timeouts = {.readHeader = 200ms, .read = 2s, .write = 200ms, .idle = 600ms};
  return o;
}

class ServerTimeoutTest : public ServerTest {
 protected:
  ServerTimeoutTest() : ServerTest(ShortTimeouts()) {}

  // How long until the server closes `c`.
  static std::chrono::milliseconds TimeToClose(Client& c) {
    // The clock starts when the test calls this, a little after the server's own timer. Lower
    // bounds therefore sit below the limits: 500 ms for 600, and 150 ms for 200.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.WaitClosed());
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }
};

TEST_F(ServerTimeoutTest, IdleKeepAliveConnectionIsClosed) {
  Client c(Port());
  ASSERT_TRUE(c.Exchange(RequestText("GET", "/api/v1/accounts")));
  const auto waited = TimeToClose(c);
  EXPECT_GE(waited, 500ms);
  EXPECT_LT(waited, 3s);
}

TEST_F(ServerTimeoutTest, SlowHeaderIsClosedWithoutReply) {
  Client silent(Port());
  // A client that never sends a byte is dropped too; this is the first request, so no earlier
  // reply has started an idle period.
  EXPECT_LT(TimeToClose(silent), 3s);

  Client partial(Port());
  // The blank line that ends the header is missing, so the server keeps waiting for more until its
  // limit runs out.
  ASSERT_TRUE(partial.Send("GET /api/v1/accounts HTTP/1.1\r\nHost: t\r\n"));
  const auto waited = TimeToClose(partial);
  EXPECT_GE(waited, 150ms);
  EXPECT_LT(waited, 3s);
}

TEST_F(ServerTimeoutTest, ReplyPastTheWriteDeadlineIsLost) {
  Client c(Port());
  // The handler finishes after 400 ms, past the write limit of 200 ms, so the finished reply can
  // no longer be sent.
  EXPECT_FALSE(c.Exchange(RequestText("GET", "/slow")));
}

TEST_F(ServerTimeoutTest, IdleTimeStartsAfterTheReplyNotTheHeaderLimit) {
  // a request arriving after the header limit but within the idle limit is served
  Client c(Port());
  ASSERT_TRUE(c.Exchange(RequestText("GET", "/api/v1/accounts")));
  std::this_thread::sleep_for(300ms);
  auto r = c.Exchange(RequestText("GET", "/api/v1/accounts"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "All");
}

// Replies of every size arrive whole, over plain TCP and over TLS, kept
// alive or closed after them.
class ReplySizeTest : public ::testing::TestWithParam<bool> {
 protected:
  // The letters repeat every 23 bytes, a length that does not divide block sizes such as 16384. A
  // lost or doubled block of that size shifts the letters by 8 and so shows in the comparison.
  // Body(3) is "abc".
  static std::string Body(std::size_t n) {
    std::string b(n, '\0');
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>('a' + i % 23);
    return b;
  }

  void SetUp() override {
    auto sized = [](Request& req, Response& res) -> boost::asio::awaitable<void> {
      res.SetBody(Body(std::stoul(std::string(*req.Var("n")))));
      co_return;
    };
    ASSERT_TRUE(router_.Add("GET", "/size/{n}", sized));
    ASSERT_TRUE(router_.Add("HEAD", "/size/{n}", sized));
    ServerOptions opts = Options();
    if (GetParam()) {
      // The certificate must be in the context before the server starts in this function; opts.tls
      // only points to the context.
      testing::UseSelfSignedCertificate(tls_);
      opts.tls = &tls_;
    }
    server_ = std::make_unique<RunningServer>([this](Request& q, Response& s) { return router_.Serve(q, s); }, opts);
    ASSERT_TRUE(server_->Listened());
  }

  std::unique_ptr<Client> Connect() { return testing::ConnectClient(server_->Port(), GetParam()); }

  // tls_ and router_ come before server_ so that they are destroyed after it: the running server
  // uses both until its threads have been joined.
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
  Router router_;
  std::unique_ptr<RunningServer> server_;
};

TEST_P(ReplySizeTest, EveryReplyArrivesWhole) {
  // The sizes sit just below, at and just above 16384, the most plaintext one TLS record holds,
  // followed by replies that need many writes.
  for (std::size_t n : {0u, 16383u, 16384u, 16385u, 100u * 1024, 5u * 1024 * 1024}) {
    SCOPED_TRACE(n);
    const std::string target = "/size/" + std::to_string(n);
    const std::string want = Body(n);
    {
      auto c = Connect();
      for (int i = 0; i < 2; ++i) {  // the connection stays usable after it
        auto r = c->Exchange(RequestText("GET", target));
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->Field("Content-Length"), std::to_string(n));
        // Compared inside EXPECT_TRUE so that a failure prints the size instead of up to 5 MiB of
        // text.
        EXPECT_TRUE(r->body == want) << r->body.size();
      }
      auto h = c->Exchange(RequestText("HEAD", target), true);
      ASSERT_TRUE(h);
      if (n > 0) {
        EXPECT_EQ(h->Field("Content-Length"), std::to_string(n));
      }
      // A short request after the large ones: stray or missing bytes from any earlier reply would
      // spoil this one.
      auto after = c->Exchange(RequestText("GET", "/size/3"));
      ASSERT_TRUE(after);
      EXPECT_EQ(after->body, "abc");
    }
    // A new connection for the closing variant: here the whole body must arrive before the close,
    // which must not cut off data still on its way.
    auto c = Connect();
    auto r = c->Exchange(RequestText("GET", target, "Connection: close\r\n"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Field("Connection"), "close");
    EXPECT_TRUE(r->body == want) << r->body.size();
    EXPECT_TRUE(c->WaitClosed());
  }
}

// Runs the suite twice, with false for plain TCP and true for TLS; the suffix names the variant in
// the test's name.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, ReplySizeTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

// Records what the server reports of its traffic.
class Recorder final : public ServerObserver {
 public:
  struct Seen {
    std::string method;
    int route;
    int status;
    // Lets whole lists of records be compared in one expectation.
    bool operator==(const Seen&) const = default;
  };
  void ConnectionOpened() noexcept override { ++opened; }
  void ConnectionClosed(std::uint64_t in, std::uint64_t out) noexcept override {
    closedAt = std::chrono::steady_clock::now().time_since_epoch().count();
    bytesIn += in;
    bytesOut += out;
    // Counted last: tests wait for closed to reach a number and then read the byte totals, which
    // must already include this connection.
    ++closed;
  }
  void RequestStarted() noexcept override { ++started; }
  void RequestEnded(const Done& d) noexcept override {
    endedAt = std::chrono::steady_clock::now().time_since_epoch().count();
    std::lock_guard lock(mu);
    // The method is copied into a string of its own because the record is read after this call has
    // returned.
    done.push_back({std::string(d.method), d.route, d.status});
    bytesIn += d.bytesIn;
    bytesOut += d.bytesOut;
  }
  // Returns a copy made under the lock, so the caller can go through it while the server adds
  // more.
  std::vector<Seen> Done() {
    std::lock_guard lock(mu);
    return done;
  }

  std::atomic<int> opened{0}, closed{0}, started{0};
  std::atomic<std::uint64_t> bytesIn{0}, bytesOut{0};
  std::atomic<std::int64_t> endedAt{0}, closedAt{0};  // steady clock ticks of the last call
  std::mutex mu;
  std::vector<Seen> done;
};

// Carries the recorder out of ObservedOptions, which runs while the base class is being
// constructed, before rec_ exists. Each call replaces it, so a test starts with zero counts.
std::shared_ptr<Recorder> made_recorder;
ServerOptions ObservedOptions() {
  ServerOptions o = Options();
  made_recorder = std::make_shared<Recorder>();
  o.observer = made_recorder;
  return o;
}

class ObservedServerTest : public ServerTest {
 protected:
  // The base is initialised first, so made_recorder already holds this server's recorder when rec_
  // copies it.
  ObservedServerTest() : ServerTest(ObservedOptions()), rec_(made_recorder) {}
  std::shared_ptr<Recorder> rec_;
};

TEST_F(ObservedServerTest, EveryRequestIsReportedWithItsRouteAndEveryByteCounted) {
  // A reported route number is an index into this list; entry 1 is checked so that the numbers
  // expected below mean what they seem to.
  const std::vector<Router::Name> names = router_.Names();
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[1].path, "/api/{apiVersion}/accounts/{id}");
  EXPECT_EQ(names[1].method, "GET");
  const std::string sent = RequestText("GET", "/api/v1/accounts/a") + RequestText("POST", "/echo", "", "xyz") +
                           RequestText("GET", "/nowhere") + RequestText("DELETE", "/echo");
  {
    // The block ends the client's life, which closes the connection; only then can the server
    // report it as closed.
    Client c(Port());
    ASSERT_TRUE(c.Send(sent));  // pipelined
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(c.Read()) << i;
  }
  ASSERT_TRUE(apigw::testing::WaitFor([&] { return rec_->closed == 1; }, 5s));
  // Route -1 stands for no match. That covers the 404 and also DELETE on /echo, where the path is
  // known but the method is not.
  EXPECT_EQ(rec_->Done(),
            (std::vector<Recorder::Seen>{{"GET", 1, 200}, {"POST", 2, 200}, {"GET", -1, 404}, {"DELETE", -1, 405}}));
  EXPECT_EQ(rec_->opened, 1);
  EXPECT_EQ(rec_->started, 4);
  // Requests and the closing connection together must account for exactly the bytes sent. A byte
  // counted twice, or missed between pipelined requests, breaks the equality.
  EXPECT_EQ(rec_->bytesIn, sent.size());
  // Only a lower bound, 4 * 14 = 56 bytes, since the four replies each carry at least the server
  // name.
  EXPECT_GT(rec_->bytesOut, 4u * kServerName.size());
}

TEST_F(ObservedServerTest, ARequestEndsWithItsReplyNotWithTheLingerAfterIt) {
  Client c(Port());
  ASSERT_TRUE(c.Exchange(RequestText("GET", "/api/v1/accounts", "Connection: close\r\n")));
  // This client never closes: the server lingers for its close before it
  // gives up; the request was over with its reply.
  ASSERT_TRUE(apigw::testing::WaitFor([&] { return rec_->closed == 1; }, 5s));
  ASSERT_EQ(rec_->Done().size(), 1u);
  // The recorder stores raw ticks, so the 400 ms are converted to the clock's own unit. Had the
  // request been reported together with the close, the difference would be near zero.
  EXPECT_GE(rec_->closedAt.load() - rec_->endedAt.load(), std::chrono::steady_clock::duration(400ms).count());
}

TEST_F(ObservedServerTest, RefusedAndThrownRequestsLeaveNothingInFlight) {
  for (const std::string& request :
       {std::string("HELLO\r\n\r\n"), "GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(5000, 'a') + "\r\n\r\n",
        RequestText("GET", "/throw")}) {
    // Each request ends its connection, so three clients are needed, one after the other, which
    // also fixes the order of the records.
    Client c(Port());
    ASSERT_TRUE(c.Send(request));
    EXPECT_TRUE(c.WaitClosed());
  }
  ASSERT_TRUE(apigw::testing::WaitFor([&] { return rec_->closed == 3; }, 5s));
  // The header never got in: no method, no route; the throw sent no reply.
  EXPECT_EQ(rec_->Done(), (std::vector<Recorder::Seen>{{"", -1, 400}, {"", -1, 431}, {"GET", 8, 0}}));
  // Three started and three ended, as listed above: a gauge of running requests would be back at
  // zero.
  EXPECT_EQ(rec_->started, 3);
  EXPECT_EQ(rec_->opened, 3);
}

}  // namespace
}  // namespace apigw::http
