// Requests built to break the server: oversized fields, broken chunked
// framing, ambiguous framing, malformed lines. Each gets a refusal (or a
// close), reaches no handler where it must not, and leaves the server
// serving the next client; over plain TCP and over TLS.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/server.hpp"
#include "server_fixture.hpp"
#include "test_client.hpp"

namespace apigw::http {
namespace {

using testing::Client;
using testing::RequestText;
using testing::RunningServer;

// 1 << 20 is 1048576 bytes. The cases depend on the exact value: a chunk of hex 100000 equals it,
// and a body of 3 << 20 is three times as long.
constexpr std::int64_t kBodyLimit = 1 << 20;

// Counts what reached a handler's real work: a GET, or a body read in full.
std::atomic<int> forwarded{0};

boost::asio::awaitable<void> Handle(Request& req, Response& res) {
  if (req.Path() == "/read" || req.Path() == "/unlimited") {
    // answers the way the gateway's pipeline does
    auto body = co_await req.ReadBody(req.Path() == "/read" ? kBodyLimit : 0);
    if (!body) {
      res.SetText(IsBodyTooLarge(body.error()) ? 413 : 400, body.error().Message());
      co_return;
    }
    ++forwarded;
    res.SetBody(std::to_string(body->size()));
    co_return;
  }
  ++forwarded;
  res.SetBody("ok");
}

std::string Repeat(std::size_t n, char c = 'a') { return std::string(n, c); }

// The body goes out as given: the caller writes the size lines, line ends and last chunk, and so
// can break any of them.
std::string Chunked(std::string_view target, std::string_view body) {
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" +
         std::string(body);
}

struct Case {
  std::string name;
  std::string request;
  int status;
  bool reachesHandler = false;
  std::string body;  // of the reply, when given
};

std::vector<Case> Cases() {
  std::vector<Case> c;
  // sizes: Beast's fields hold names and values up to 64 KiB and throw past that
  c.push_back({"value past 64 KiB", RequestText("GET", "/", "X-Big: " + Repeat(70000) + "\r\n"), 431});
  c.push_back({"value of exactly 65533", RequestText("GET", "/", "X-Big: " + Repeat(65533) + "\r\n"), 200, true});
  c.push_back({"value of 65534", RequestText("GET", "/", "X-Big: " + Repeat(65534) + "\r\n"), 431});
  c.push_back({"name past 64 KiB", RequestText("GET", "/", Repeat(70000, 'n') + ": v\r\n"), 431});
  c.push_back({"1 MB bearer token", RequestText("GET", "/", "Authorization: Bearer " + Repeat(1 << 20) + "\r\n"), 431});
  c.push_back(
      {"large value on a body route", RequestText("POST", "/read", "X-Big: " + Repeat(100000) + "\r\n", "body"), 431});
  {
    std::string many;
    for (int i = 0; i < 20; ++i) many += "X-F" + std::to_string(i) + ": " + Repeat(60000) + "\r\n";
    c.push_back({"header past the limit", RequestText("GET", "/", many), 431});
  }
  c.push_back({"URI of 70 KB", RequestText("GET", "/" + Repeat(70000)), 200, true});
  c.push_back({"URI past the header limit", RequestText("GET", "/" + Repeat(1100000)), 431});
  c.push_back({"folded value past its limit", RequestText("GET", "/", "X-A: a\r\n " + Repeat(70000) + "\r\n"), 431});

  // chunked framing
  c.push_back({"chunk size of 2^63", Chunked("/read", "8000000000000000\r\nabc"), 400});
  c.push_back({"chunk size of 2^63 to an unlimited reader", Chunked("/unlimited", "8000000000000000\r\nabc"), 400});
  c.push_back({"chunk size of 2^63 - 1 past the limit", Chunked("/read", "7fffffffffffffff\r\nabc"), 413});
  c.push_back({"second chunk past the limit", Chunked("/read", "5\r\nhello\r\n100000\r\nabc"), 413});
  c.push_back({"chunk size past 64 bits", Chunked("/read", "10000000000000000\r\nabc\r\n0\r\n\r\n"), 400});
  c.push_back({"chunk size of 40 hex digits", Chunked("/read", Repeat(40, 'f') + "\r\nabc\r\n0\r\n\r\n"), 400});
  c.push_back({"chunk lines ended by LF", Chunked("/read", "5\nhello\n0\n\n"), 400});
  c.push_back({"last chunk ended by LF", Chunked("/read", "5\r\nhello\r\n0\n\n"), 400});
  c.push_back({"trailer ended by LF", Chunked("/read", "5\r\nhello\r\n0\r\nX-T: 1\n\n"), 400});
  c.push_back({"data without its CRLF", Chunked("/read", "5\r\nhelloXY0\r\n\r\n"), 400});
  c.push_back({"negative size", Chunked("/read", "-5\r\nhello\r\n0\r\n\r\n"), 400});
  c.push_back({"garbage size", Chunked("/read", "zz\r\nhello\r\n0\r\n\r\n"), 400});
  c.push_back({"size with a space", Chunked("/read", "5 \r\nhello\r\n0\r\n\r\n"), 400});
  c.push_back({"empty size line", Chunked("/read", "\r\nhello\r\n0\r\n\r\n"), 400});
  c.push_back({"huge chunk extension", Chunked("/read", "5;" + Repeat(100000, 'e') + "\r\nhello\r\n0\r\n\r\n"), 400});
  c.push_back({"endless chunk extension", Chunked("/read", "5;" + Repeat(1200000, 'e')), 400});
  c.push_back(
      {"trailer value past 64 KiB", Chunked("/read", "5\r\nhello\r\n0\r\nX-T: " + Repeat(70000) + "\r\n\r\n"), 400});
  c.push_back({"chunked body well formed", Chunked("/read", "5;a=b\r\nhello\r\n0\r\nX-T: 1\r\n\r\n"), 200, true, "5"});

  // framing two parties could read differently
  c.push_back({"length and chunked",
               "POST /read HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
               400});
  c.push_back({"chunked and length",
               "POST /read HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
               400});
  c.push_back({"two different lengths",
               "POST /read HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nabcde", 400});
  c.push_back({"two lengths in one field", "POST /read HTTP/1.1\r\nHost: t\r\nContent-Length: 3, 5\r\n\r\nabcde", 400});
  c.push_back({"chunked, identity",
               "POST /read HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n", 501});
  c.push_back(
      {"two coding fields",
       "POST /read HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       501});
  c.push_back({"folded coding field",
               "POST /read HTTP/1.1\r\nHost: t\r\nTransfer-Encoding:\r\n chunked\r\n\r\n0\r\n\r\n", 400});
  c.push_back({"folded field", RequestText("GET", "/", "X-A: a\r\n b\r\n"), 400});
  c.push_back({"folded with a tab", RequestText("GET", "/", "X-A: a\r\n\tb\r\n"), 400});
  c.push_back({"bare CR in a value", RequestText("GET", "/", "X-A: a\rb\r\n"), 400});
  c.push_back({"bare CR ending a field", RequestText("GET", "/", "X-A: a\rX-B: b\r\n"), 400});
  c.push_back({"NUL in a value", RequestText("GET", "/", std::string("X-A: a\0b\r\n", 10)), 400});
  c.push_back({"NUL in a name", RequestText("GET", "/", std::string("X-\0A: b\r\n", 9)), 400});
  c.push_back({"space before the colon", RequestText("GET", "/", "Content-Length : 5\r\n"), 400});
  c.push_back({"field without a colon", RequestText("GET", "/", "X-A b\r\n"), 400});
  c.push_back({"length overflowing 64 bits",
               "POST /read HTTP/1.1\r\nHost: t\r\nContent-Length: 99999999999999999999\r\n\r\n", 400});
  c.push_back({"negative length", "POST /read HTTP/1.1\r\nHost: t\r\nContent-Length: -1\r\n\r\n", 400});
  c.push_back({"signed length", "POST /read HTTP/1.1\r\nHost: t\r\nContent-Length: +3\r\n\r\nabc", 400});
  c.push_back({"length of 2^64 - 1 past the limit",
               "POST /read HTTP/1.1\r\nHost: t\r\nContent-Length: 18446744073709551615\r\n\r\nabc", 413});
  c.push_back({"length of 2^64 - 1 to an unlimited reader, then the end",
               "POST /unlimited HTTP/1.1\r\nHost: t\r\nContent-Length: 18446744073709551615\r\n\r\nabc", 400, false,
               "unexpected EOF"});

  // request lines
  c.push_back({"HTTP/0.9", "GET /\r\n\r\n", 400});
  c.push_back({"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 400});
  c.push_back({"lines ended by LF", "GET / HTTP/1.1\nHost: t\n\n", 400});
  c.push_back({"two spaces", "GET  / HTTP/1.1\r\nHost: t\r\n\r\n", 400});
  c.push_back({"trailing word", "GET / HTTP/1.1 x\r\nHost: t\r\n\r\n", 400});
  c.push_back({"tab as separator", "GET\t/ HTTP/1.1\r\nHost: t\r\n\r\n", 400});
  c.push_back({"lower-case version", "GET / http/1.1\r\nHost: t\r\n\r\n", 400});
  c.push_back({"version 1.2", "GET / HTTP/1.2\r\nHost: t\r\n\r\n", 400});
  c.push_back({"control byte in the target", "GET /a\x01 HTTP/1.1\r\nHost: t\r\n\r\n", 400});
  c.push_back({"binary", std::string("\x00\xff\x13\x37\r\n\r\n", 8), 400});
  c.push_back({"empty line only", "\r\n\r\n", 400});
  c.push_back({"method past the header limit", Repeat(1100000, 'G') + " / HTTP/1.1\r\nHost: t\r\n\r\n", 431});
  return c;
}

class HostileTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ServerOptions opts;  // the gateway's header limit
    opts.serverHeader = "TestServer/1.0";
    if (GetParam()) {
      testing::UseSelfSignedCertificate(tls_);
      opts.tls = &tls_;
    }
    server_ = std::make_unique<RunningServer>(Handle, opts);
    ASSERT_TRUE(server_->Listened());
  }

  std::unique_ptr<Client> Connect() {
    return testing::ConnectClient(server_->Port(), GetParam(), std::chrono::seconds(10));
  }

  // The server still serves a well-formed request on a new connection.
  void ExpectStillServing() {
    auto c = Connect();
    const int before = forwarded.load();
    auto r = c->Exchange(RequestText("GET", "/after"));
    ASSERT_TRUE(r) << "the server no longer answers";
    EXPECT_EQ(r->body, "ok");
    // This request adds one to the count itself, so a caller must compare its own count before
    // calling here.
    EXPECT_EQ(forwarded.load(), before + 1);
  }

  // Declared before server_ and so destroyed after it: the server's options hold a pointer to this
  // context.
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
  std::unique_ptr<RunningServer> server_;
};

TEST_P(HostileTest, EachIsRefusedAndTheServerServesOn) {
  for (const Case& k : Cases()) {
    SCOPED_TRACE(k.name);
    const int before = forwarded.load();
    auto c = Connect();
    c->Send(k.request);  // the server may refuse before it has read everything
    c->ShutdownWrite();  // so that nothing waits for bytes that never come
    auto r = c->Read();
    ASSERT_TRUE(r) << "no reply";
    EXPECT_EQ(r->status, k.status) << r->body;
    if (!k.body.empty()) {
      EXPECT_EQ(r->body, k.body);
    }
    EXPECT_EQ(r->Field("Server"), "TestServer/1.0");
    if (k.status >= 400) {
      EXPECT_EQ(r->Field("Connection"), "close");
      EXPECT_TRUE(c->WaitClosed());
    }
    EXPECT_EQ(forwarded.load() - before, k.reachesHandler ? 1 : 0);
    ExpectStillServing();
  }
}

// What a client that waits for the answer (without closing its side) gets:
// a reply at once, not an open connection until it gives up.
TEST_P(HostileTest, BrokenChunkedBodiesAreAnsweredWithoutWaitingForMore) {
  const std::string cases[] = {
      "8000000000000000\r\nabc", "ffffffffffffffffff\r\n", "5\nhello\n0\n\n",
      "5\r\nhello\r\n0\n\n",     "5;" + Repeat(5000, 'e'),
  };
  for (const auto& body : cases) {
    SCOPED_TRACE(body.substr(0, 40));
    auto c = Connect();
    c->SetTimeout(std::chrono::seconds(3));
    auto r = c->Exchange(Chunked("/read", body));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, "malformed chunked encoding");
    EXPECT_EQ(r->Field("Connection"), "close");
    EXPECT_TRUE(c->WaitClosed());
  }
}

// Most clients send the whole body before they read: the refusal of a body
// too large must reach them, not a reset in the middle of their upload.
TEST_P(HostileTest, ABodyTooLargeSentInFullStillGetsItsRefusal) {
  // 3 << 20 is 3145728, or 300000 in hex: the chunk size written below must change along with it.
  const std::string body = Repeat(3 << 20);
  const std::string requests[] = {
      "POST /read HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
      Chunked("/read", "300000\r\n" + body + "\r\n0\r\n\r\n"),
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(request.substr(0, 60));
    auto c = Connect();
    // Here a failed send is a failure of the test, whereas the table of cases above ignores it.
    EXPECT_TRUE(c->Send(request)) << "reset while sending";
    auto r = c->Read();
    ASSERT_TRUE(r) << "no reply";
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(r->Field("Connection"), "close");
    EXPECT_TRUE(c->WaitClosed());
  }
}

// Bool() yields false and true, so each TEST_P runs twice, with the names Plain and Tls.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, HostileTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

// The connection fuzzer's seeds and the inputs it once broke the server
// with: each gets replies or a close, and the server serves on.
TEST(FuzzRegression, ConnectionInputsAreAnsweredOrClosed) {
  ServerOptions opts;
  opts.serverHeader = "Fuzz";
  RunningServer server(Handle, opts);
  ASSERT_TRUE(server.Listened());
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(APIGW_HTTP_CORPUS_DIR)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ++seen;
    {
      Client c(server.Port());
      c.Send(input);
      c.ShutdownWrite();
      std::string replies;
      EXPECT_TRUE(c.WaitClosed(&replies));
      if (!replies.empty()) {
        EXPECT_TRUE(replies.starts_with("HTTP/1.1 ")) << replies.substr(0, 200);
        EXPECT_NE(replies.find("\r\nServer: Fuzz\r\n"), std::string::npos) << replies.substr(0, 200);
      }
    }
    Client next(server.Port());
    auto r = next.Exchange(RequestText("GET", "/after"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "ok");
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace apigw::http
