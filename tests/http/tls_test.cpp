#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "server_fixture.hpp"

namespace apigw::http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

// A server context holding a fresh self-signed P-256 certificate for localhost.
void LoadSelfSigned(asio::ssl::context& ctx) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ASSERT_NE(key, nullptr);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);
  ASSERT_EQ(SSL_CTX_use_certificate(ctx.native_handle(), cert), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey(ctx.native_handle(), key), 1);
  X509_free(cert);
  EVP_PKEY_free(key);
}

TEST(Tls, ServesHttp11OverTlsWithTheServerField) {
  asio::ssl::context server_ctx(asio::ssl::context::tls_server);
  LoadSelfSigned(server_ctx);
  Router router;
  ASSERT_TRUE(router.Add("GET", "/api/{apiVersion}/accounts", [](Request& req, Response& res) -> asio::awaitable<void> {
    res.SetBody(req.Tls() ? "tls" : "plain");
    co_return;
  }));
  ServerOptions opts;
  opts.server_header = "TestServer/1.0";
  opts.tls = &server_ctx;
  testing::RunningServer server([&](Request& q, Response& s) { return router.Serve(q, s); }, opts);
  ASSERT_TRUE(server.listened());

  asio::io_context io;
  asio::ssl::context client_ctx(asio::ssl::context::tls_client);
  client_ctx.set_verify_mode(asio::ssl::verify_none);
  // offering h2 must not change what the server speaks
  static const unsigned char kAlpn[] = "\x02h2\x08http/1.1";
  SSL_CTX_set_alpn_protos(client_ctx.native_handle(), kAlpn, sizeof kAlpn - 1);
  asio::ssl::stream<asio::ip::tcp::socket> stream(io, client_ctx);
  boost::system::error_code ec;
  stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), server.port()}, ec);
  ASSERT_FALSE(ec) << ec.message();
  stream.handshake(asio::ssl::stream_base::client, ec);
  ASSERT_FALSE(ec) << ec.message();
  const unsigned char* proto = nullptr;
  unsigned proto_len = 0;
  SSL_get0_alpn_selected(stream.native_handle(), &proto, &proto_len);
  EXPECT_EQ(proto_len, 0u);

  boost::beast::flat_buffer buffer;
  for (std::string_view target : {"/api/v1/accounts", "/missing", "//api/v1/accounts"}) {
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
}

}  // namespace
}  // namespace apigw::http
