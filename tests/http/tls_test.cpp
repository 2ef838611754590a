// Serving over TLS, and what our listeners' TLS settings let a client
// negotiate: versions, ciphers, their order, ALPN.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <functional>
#include <iostream>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "http/run_loop.hpp"
#include "http/tls_policy.hpp"
#include "server_fixture.hpp"

namespace apigw::http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

// Finishes without suspending. The policy tests stop after the handshake, so they never send a
// request for it to answer.
boost::asio::awaitable<void> Ok(Request&, Response& res) {
  res.SetBody("ok");
  co_return;
}

// What a client got from its handshake.
struct Negotiated {
  // The defaults double as the result of a refused handshake: ok false and all strings empty,
  // which is what the refused rows of the cipher table expect.
  bool ok = false;
  std::string version, cipher, alpn;
};

// Makes one blocking connection to the local port and reports what was agreed. A failed connect
// and a failed handshake both return the default Negotiated; no request is sent in either case.
Negotiated Handshake(unsigned short port, const std::function<void(SSL_CTX*)>& configure) {
  asio::io_context io;
  asio::ssl::context client_ctx(asio::ssl::context::tls_client);
  client_ctx.set_verify_mode(asio::ssl::verify_none);
  // Must run before the stream is built: the stream creates its SSL object from this context, and
  // that object takes over the settings as they are at that moment.
  configure(client_ctx.native_handle());
  asio::ssl::stream<asio::ip::tcp::socket> stream(io, client_ctx);
  boost::system::error_code ec;
  stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return {};
  stream.handshake(asio::ssl::stream_base::client, ec);
  if (ec) return {};
  Negotiated n{.ok = true,
               .version = SSL_get_version(stream.native_handle()),
               .cipher = SSL_get_cipher_name(stream.native_handle())};
  const unsigned char* proto = nullptr;
  unsigned proto_len = 0;
  // OpenSSL hands back a pointer into its own memory, without a terminating zero, so the text is
  // copied by length. With no protocol selected the length is 0 and alpn stays empty.
  SSL_get0_alpn_selected(stream.native_handle(), &proto, &proto_len);
  n.alpn.assign(reinterpret_cast<const char*>(proto), proto_len);
  // n is already filled in, so an error while closing does not change the result.
  stream.shutdown(ec);
  return n;
}

TEST(Tls, ServesHttp11OverTlsWithTheServerField) {
  asio::ssl::context server_ctx(asio::ssl::context::tls_server);
  testing::UseSelfSignedCertificate(server_ctx);
  ASSERT_TRUE(ApplyServerTlsPolicy(server_ctx));
  Router router;
  ASSERT_TRUE(router.Add("GET", "/api/{apiVersion}/accounts", [](Request& req, Response& res) -> asio::awaitable<void> {
    res.SetBody(req.Tls() ? "tls" : "plain");
    co_return;
  }));
  ServerOptions opts;
  opts.serverHeader = "TestServer/1.0";
  opts.tls = &server_ctx;
  // The server holds a pointer to server_ctx and its handler refers to router. Both are declared
  // earlier and so are destroyed after it; keep that order.
  testing::RunningServer server([&](Request& q, Response& s) { return router.Serve(q, s); }, opts);
  ASSERT_TRUE(server.Listened());

  // A TLS request is activity too: the memory kept for bursts stays while they come.
  const auto before = std::chrono::steady_clock::now();
  asio::io_context io;
  asio::ssl::context client_ctx(asio::ssl::context::tls_client);
  client_ctx.set_verify_mode(asio::ssl::verify_none);
  // Each name follows a byte with its length: 1+2 for h2 and 1+8 for http/1.1 make 12 bytes. The
  // array has 13 because of the literal's final zero, hence the minus one below.
  static const unsigned char kAlpn[] = "\x02h2\x08http/1.1";
  SSL_CTX_set_alpn_protos(client_ctx.native_handle(), kAlpn, sizeof kAlpn - 1);
  asio::ssl::stream<asio::ip::tcp::socket> stream(io, client_ctx);
  boost::system::error_code ec;
  stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), server.Port()}, ec);
  ASSERT_FALSE(ec) << ec.message();
  stream.handshake(asio::ssl::stream_base::client, ec);
  ASSERT_FALSE(ec) << ec.message();

  // Shared by all three reads, since a read may take in more bytes than its own response needs and
  // the next one must find them.
  boost::beast::flat_buffer buffer;
  for (std::string_view target : {"/api/v1/accounts", "/missing", "//api/v1/accounts"}) {
    // 11 stands for HTTP/1.1, where connections persist by default; the loop relies on that to
    // send every request over the same TLS stream.
    bhttp::request<bhttp::empty_body> req(bhttp::verb::get, target, 11);
    req.set(bhttp::field::host, "localhost");
    bhttp::write(stream, req, ec);
    ASSERT_FALSE(ec) << ec.message();
    bhttp::response<bhttp::string_body> res;
    bhttp::read(stream, buffer, res, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(res[bhttp::field::server], "TestServer/1.0") << target;
    if (target == "/api/v1/accounts") {
      EXPECT_EQ(res.body(), "tls");
    } else if (target == "/missing") {
      EXPECT_EQ(res.result_int(), 404u);
    } else {
      EXPECT_EQ(res[bhttp::field::location], "/api/v1/accounts");
    }
  }
  // The 100 ms is slack: with before at 10.0 s, a time point of 9.9 s still passes, while an older
  // one fails.
  EXPECT_GE(LastRequestWait(), before - std::chrono::milliseconds(100));
}

// An RSA certificate, so that static-RSA key exchange would be possible if
// the settings allowed it.
class TlsPolicy : public ::testing::Test {
 protected:
  // The policy is applied before the server starts. A failed ASSERT here makes GoogleTest skip the
  // test body, so Port() is not called on a null server_.
  void SetUp() override {
    testing::UseSelfSignedCertificate(ctx_, /*rsa=*/true);
    ASSERT_TRUE(ApplyServerTlsPolicy(ctx_));
    ServerOptions opts;
    opts.tls = &ctx_;
    server_ = std::make_unique<testing::RunningServer>(Ok, opts);
    ASSERT_TRUE(server_->Listened());
  }
  unsigned short Port() const { return server_->Port(); }

  // Declared before server_, so that it is destroyed after the server that points to it.
  asio::ssl::context ctx_{asio::ssl::context::tls_server};
  std::unique_ptr<testing::RunningServer> server_;
};

// A TLS 1.2 client offering exactly these ciphers.
std::function<void(SSL_CTX*)> Tls12(std::string ciphers) {
  return [ciphers = std::move(ciphers)](SSL_CTX* c) {
    // The cipher list below governs TLS 1.2 and older only. Without this cap the client could
    // settle on TLS 1.3 with its default suites, and the rows that expect a refusal would connect.
    SSL_CTX_set_max_proto_version(c, TLS1_2_VERSION);
    // OpenSSL returns 1 if at least one listed cipher is usable. A failure marks the test as
    // failed but leaves only this lambda; Handshake still goes on.
    ASSERT_EQ(SSL_CTX_set_cipher_list(c, ciphers.c_str()), 1) << ciphers;
  };
}

TEST_F(TlsPolicy, OnlyForwardSecretAeadCiphersInTheServersOrder) {
  struct Case {
    const char* what;
    std::function<void(SSL_CTX*)> client;
    bool ok;
    const char* version;
    const char* cipher;
    bool ffdhe = false;  // offers finite-field DHE
  } cases[] = {
      {"CBC only", Tls12("ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA384:AES128-SHA256"), false, "", ""},
      {"static RSA only", Tls12("AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA"), false, "", ""},
      {"finite-field DHE only", Tls12("DHE-RSA-AES128-GCM-SHA256:DHE-RSA-CHACHA20-POLY1305"), false, "", "", true},
      {"TLS 1.1",
       [](SSL_CTX* c) {
         // At a higher security level OpenSSL may rule out TLS 1.1 on the client's side, and the
         // row would then pass without the server having refused anything.
         SSL_CTX_set_security_level(c, 0);
         SSL_CTX_set_min_proto_version(c, TLS1_1_VERSION);
         SSL_CTX_set_max_proto_version(c, TLS1_1_VERSION);
         SSL_CTX_set_cipher_list(c, "ALL:@SECLEVEL=0");
       },
       false, "", ""},
      // the client's favourite comes last on our list: ours wins
      {"TLS 1.2, client prefers ChaCha20",
       Tls12("ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256"), true, "TLSv1.2",
       "ECDHE-RSA-AES128-GCM-SHA256"},
      {"TLS 1.3, client prefers AES-256",
       [](SSL_CTX* c) {
         SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION);
         // TLS 1.3 suites have their own setter, apart from the cipher list. AES-128 is offered
         // last here yet expected, so the row fails if the client's order decides.
         SSL_CTX_set_ciphersuites(c, "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256");
       },
       true, "TLSv1.3", "TLS_AES_128_GCM_SHA256"},
  };
  // Some OpenSSL builds have no finite-field DHE at all: no client of theirs can offer it.
  SSL_CTX* probe = SSL_CTX_new(TLS_client_method());
  // Tried on a throwaway context, as the call returns 0 when no cipher matches.
  const bool haveDhe = SSL_CTX_set_cipher_list(probe, "DHE-RSA-AES128-GCM-SHA256") == 1;
  SSL_CTX_free(probe);
  // A failed probe leaves an entry in this thread's error queue, which could make a later TLS call
  // look failed.
  ERR_clear_error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without the skip, the ASSERT inside Tls12 would fail on such a build.
    if (c.ffdhe && !haveDhe) {
      std::cout << "not tried, this OpenSSL has no finite-field DHE: " << c.what << "\n";
      continue;
    }
    const Negotiated n = Handshake(Port(), c.client);
    EXPECT_EQ(n.ok, c.ok);
    EXPECT_EQ(n.version, c.version);
    EXPECT_EQ(n.cipher, c.cipher);
  }
}

TEST_F(TlsPolicy, AlpnSelectsHttp11AndNeverFailsAClientForIt) {
  struct Case {
    std::string_view offer;  // ALPN wire format
    const char* selected;
  } cases[] = {
      {{"\x08http/1.1", 9}, "http/1.1"},
      {{"\x02h2\x08http/1.1", 12}, "http/1.1"},
      {{"\x02h2", 3}, ""},  // no common protocol: served without one, not refused
      {{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selected);
    const Negotiated n = Handshake(Port(), [&](SSL_CTX* ctx) {
      // With an empty offer the setter is not called, so the client sends no ALPN extension at
      // all, a different case from offering only h2.
      if (!c.offer.empty())
        SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char*>(c.offer.data()),
                                static_cast<unsigned>(c.offer.size()));
    });
    EXPECT_TRUE(n.ok);
    EXPECT_EQ(n.alpn, c.selected);
  }
}

}  // namespace
}  // namespace apigw::http
