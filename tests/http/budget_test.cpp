// What clients can make the server hold: header blocks and bodies count
// against budgets shared by every connection, and a body that comes too
// slowly still gets its reply. Over plain TCP and over TLS.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <boost/asio/ssl/context.hpp>

#include "http/memory_budget.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/server.hpp"
#include "server_fixture.hpp"
#include "support/wait.hpp"
#include "test_client.hpp"

namespace apigw::http {
namespace {

using testing::Client;
using testing::RequestText;
using testing::RunningServer;
using namespace std::chrono_literals;

TEST(MemoryBudget, GrowthPastTheFreeShareMustFitAndARefusalChangesNothing) {
  MemoryBudget budget(100, 10);
  MemoryBudget::Lease a(&budget), b(&budget), c(&budget);
  EXPECT_TRUE(a.Resize(60));
  EXPECT_TRUE(b.Resize(10));  // within its free share: taken whatever is left
  EXPECT_TRUE(c.Resize(10));
  EXPECT_EQ(budget.Held(), 80u);
  EXPECT_FALSE(b.Resize(31));  // 80 + 21 is past the limit
  EXPECT_EQ(b.Held(), 10u);
  EXPECT_TRUE(b.Resize(30));
  EXPECT_FALSE(c.Resize(11));
  EXPECT_EQ(c.Held(), 10u);
  EXPECT_EQ(budget.Held(), 100u);
  {
    MemoryBudget::Lease small(&budget);
    EXPECT_TRUE(small.Resize(10));  // the free share, over the limit
    EXPECT_EQ(budget.Held(), 110u);
  }
  a.Release();
  EXPECT_TRUE(c.Resize(70));
  EXPECT_EQ(budget.Held(), 100u);
  MemoryBudget::Lease none;  // no budget: everything fits
  EXPECT_TRUE(none.Resize(1 << 30));
}

constexpr std::size_t kHeaderBudget = std::size_t{256} * 1024;
constexpr std::size_t kBodyBudget = std::size_t{256} * 1024;
constexpr std::size_t kHeaderFree = std::size_t{8} * 1024;
constexpr std::size_t kBodyFree = std::size_t{16} * 1024;

class Recorder final : public ServerObserver {
 public:
  void ConnectionOpened() noexcept override {}
  void ConnectionClosed(std::uint64_t, std::uint64_t) noexcept override {}
  void RequestStarted() noexcept override {}
  void RequestEnded(const Done&) noexcept override {}
  void Refused(RefusalCause c) noexcept override { ++counts[static_cast<std::size_t>(c)]; }
  int Count(RefusalCause c) const { return counts[static_cast<std::size_t>(c)]; }
  std::array<std::atomic<int>, kRefusalCauses> counts{};
};

// POST /read reads the body under 1 MiB and answers 200 with its size, or
// the error's status (413, 503, 408 for a time-out, else 400) and text.
boost::asio::awaitable<void> Handle(Request& req, Response& res) {
  if (req.Path() == "/read") {
    auto body = co_await req.ReadBody(1 << 20);
    if (!body) {
      const Error& e = body.error();
      const int status = IsBodyTooLarge(e)              ? 413
                         : e.Is(ErrorKind::unavailable) ? 503
                         : e.Is(ErrorKind::timeout)     ? 408
                                                        : 400;
      res.SetText(status, e.Message());
      co_return;
    }
    res.SetBody(std::to_string(body->size()));
    co_return;
  }
  res.SetBody("ok");  // the body, if any, is left for the server to drain
  co_return;
}

class BudgetTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { Start({.readHeader = 10s, .read = 30s, .write = 10s, .idle = 10s}); }

  void Start(Timeouts timeouts) {
    server_.reset();
    ServerOptions o;
    o.serverHeader = "BudgetTest";
    o.timeouts = timeouts;
    o.headerBudget = headers_;
    o.bodyBudget = bodies_;
    o.observer = recorder_;
    if (GetParam()) {
      testing::UseSelfSignedCertificate(tls_);
      o.tls = &tls_;
    }
    server_ = std::make_unique<RunningServer>(Handle, o);
    ASSERT_TRUE(server_->Listened());
  }

  std::unique_ptr<Client> Connect() { return testing::ConnectClient(server_->Port(), GetParam()); }

  bool Served(const std::string& request, int status = 200) {
    auto r = Connect()->Exchange(request);
    return r && r->status == status;
  }

  std::shared_ptr<MemoryBudget> headers_ = std::make_shared<MemoryBudget>(kHeaderBudget, kHeaderFree);
  std::shared_ptr<MemoryBudget> bodies_ = std::make_shared<MemoryBudget>(kBodyBudget, kBodyFree);
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
  std::unique_ptr<RunningServer> server_;
};

INSTANTIATE_TEST_SUITE_P(PlainAndTls, BudgetTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

TEST_P(BudgetTest, UnfinishedHeadersAcrossConnectionsStayWithinTheBudget) {
  // Each holder sends 60 KB of a header it never finishes (well within the
  // header limit): once they hold the budget, the next ones are refused.
  const std::string unfinished = "GET / HTTP/1.1\r\nHost: t\r\nX-Pad: " + std::string(60000, 'p');
  std::vector<std::unique_ptr<Client>> holders;
  int refused = 0;
  for (int i = 0; i < 6; ++i) {
    auto c = Connect();
    ASSERT_TRUE(c->Send(unfinished));
    c->SetTimeout(400ms);
    if (auto r = c->Read()) {
      EXPECT_EQ(r->status, 431);
      EXPECT_TRUE(c->WaitClosed());
      ++refused;
    } else {
      holders.push_back(std::move(c));  // still held: no reply within the second
    }
    EXPECT_LE(headers_->Held(), kHeaderBudget);
  }
  EXPECT_GE(holders.size(), 2u);
  EXPECT_GE(refused, 1);
  EXPECT_EQ(recorder_->Count(RefusalCause::headerBudget), refused);
  // A usual request still fits in its free share.
  EXPECT_TRUE(Served(RequestText("GET", "/", "X-Small: " + std::string(2000, 's') + "\r\n")));

  // Once they are gone, what they held is given back and a large header is served.
  holders.clear();
  ASSERT_TRUE(apigw::testing::WaitFor([&] { return headers_->Held() == 0; }, 5s)) << headers_->Held();
  EXPECT_TRUE(Served(RequestText("GET", "/", "X-Pad: " + std::string(60000, 'p') + "\r\n")));
  EXPECT_EQ(recorder_->Count(RefusalCause::headerTooLarge), 0);
}

TEST_P(BudgetTest, TinyHeaderLinesCountForWhatTheirFieldsWillTake) {
  // 24 KB of bytes, but 3,000 fields once parsed: past the budget.
  std::string lines;
  for (int i = 0; i < 3000; ++i) lines += "a: " + std::to_string(i % 10) + "\r\n";
  auto c = Connect();
  auto r = c->Exchange(RequestText("GET", "/", lines));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 431);
  // a tenth of them is fine
  EXPECT_TRUE(Served(RequestText("GET", "/", lines.substr(0, lines.size() / 10))));
}

TEST_P(BudgetTest, BodiesBeingReadShareTheirBudget) {
  // One body of 200 KB being read holds most of the budget; a second one of
  // that size is refused as the server's lack, not the client's fault.
  const std::string head = "POST /read HTTP/1.1\r\nHost: t\r\nContent-Length: 200000\r\n\r\n";
  auto first = Connect();
  ASSERT_TRUE(first->Send(head + std::string(150000, 'b')));
  ASSERT_TRUE(apigw::testing::WaitFor([&] { return bodies_->Held() >= 150000; }, 5s)) << bodies_->Held();

  auto second = Connect();
  auto refused = second->Exchange(head + std::string(200000, 'b'));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, kBodyBudgetSpent);
  EXPECT_EQ(recorder_->Count(RefusalCause::bodyBudget), 1);
  // chunked: refused once the chunks cross it
  std::string chunks = "POST /read HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 20; ++i) chunks += "2710\r\n" + std::string(10000, 'c') + "\r\n";
  chunks += "0\r\n\r\n";
  auto r = Connect()->Exchange(chunks);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  // a small body is served all along
  EXPECT_TRUE(Served(RequestText("POST", "/read", "", std::string(1000, 's'))));

  ASSERT_TRUE(first->Send(std::string(50000, 'b')));
  auto done = first->Read();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->body, "200000");
  first.reset();
  ASSERT_TRUE(apigw::testing::WaitFor([&] { return bodies_->Held() == 0; }, 5s)) << bodies_->Held();
  EXPECT_TRUE(Served(RequestText("POST", "/read", "", std::string(200000, 'z'))));
}

TEST_P(BudgetTest, ABodyTooSlowForTheReadDeadlineStillGetsItsReply) {
  Start({.readHeader = 10s, .read = 1500ms, .write = 10s, .idle = 10s});
  // The handler reads: it learns of the time-out with the connection's addresses and answers.
  auto c = Connect();
  c->SetTimeout(6s);
  ASSERT_TRUE(c->Send("POST /read HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n0123456789"));
  const auto start = std::chrono::steady_clock::now();
  auto r = c->Read();
  ASSERT_TRUE(r) << "no reply to a body that timed out";
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(r->status, 408);
  const std::regex text(R"(read tcp 127\.0\.0\.1:(\d+)->127\.0\.0\.1:\d+: i/o timeout)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r->body, m, text)) << r->body;
  EXPECT_EQ(m[1], std::to_string(server_->Port()));
  EXPECT_EQ(r->Field("Connection"), "close");
  EXPECT_TRUE(c->WaitClosed());

  // The handler does not read: the unread body's drain times out and the reply goes out all the same.
  auto d = Connect();
  d->SetTimeout(6s);
  ASSERT_TRUE(d->Send("POST /other HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n0123456789"));
  auto unread = d->Read();
  ASSERT_TRUE(unread) << "the reply was lost with the drain";
  EXPECT_EQ(unread->status, 200);
  EXPECT_EQ(unread->Field("Connection"), "close");
}

TEST(RefusalCauses, EveryRefusalIsReportedWithItsCause) {
  auto rec = std::make_shared<Recorder>();
  ServerOptions o;
  o.observer = rec;
  o.maxConnections = 1;
  RunningServer server(Handle, o);
  ASSERT_TRUE(server.Listened());
  // Until the cause is counted: a connection closed a moment ago may still
  // hold the one place, and a newcomer is then shed for the cap instead.
  auto refusedFor = [&](const std::string& request, RefusalCause cause) {
    return apigw::testing::WaitFor(
        [&] {
          Client c(server.Port(), "127.0.0.1", 300ms);
          if (!request.empty()) c.Send(request);
          c.WaitClosed();
          return rec->Count(cause) >= 1;
        },
        5s);
  };
  EXPECT_TRUE(
      refusedFor(RequestText("GET", "/", "X-Big: " + std::string(70000, 'a') + "\r\n"), RefusalCause::headerTooLarge));
  EXPECT_TRUE(refusedFor("HELLO\r\n\r\n", RefusalCause::malformed));
  Client holder(server.Port());
  ASSERT_TRUE(holder.Send("GET"));
  EXPECT_TRUE(refusedFor("", RefusalCause::connectionCap));
  EXPECT_EQ(rec->Count(RefusalCause::headerTooLarge), 1);
  EXPECT_EQ(rec->Count(RefusalCause::headerBudget), 0);
}

}  // namespace
}  // namespace apigw::http
