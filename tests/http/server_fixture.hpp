// A server on a loopback port, torn down with Stop: by default on one
// io_context run by two threads; with `contexts` > 0 on that many
// io_contexts of one thread each, the way the gateway runs it.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include "http/server.hpp"

namespace apigw::http::testing {

// A server context holding a fresh self-signed certificate for localhost,
// with a P-256 or an RSA key.
inline void UseSelfSignedCertificate(boost::asio::ssl::context& ctx, bool rsa = false) {
  EVP_PKEY* key = rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
  ASSERT_NE(key, nullptr);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  const bool signed_ok = X509_sign(cert, key, EVP_sha256()) > 0;
  const bool used = signed_ok && SSL_CTX_use_certificate(ctx.native_handle(), cert) == 1 &&
                    SSL_CTX_use_PrivateKey(ctx.native_handle(), key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  ASSERT_TRUE(used);
}

class RunningServer {
 public:
  RunningServer(Handler handler, ServerOptions options, std::string_view host = "127.0.0.1", int contexts = 0) {
    if (contexts == 0) {
      server_ = std::make_unique<Server>(io_, std::move(handler), std::move(options));
    } else {
      std::vector<boost::asio::io_context*> raw;
      for (int i = 0; i < contexts; ++i)
        raw.push_back(pool_.emplace_back(std::make_unique<boost::asio::io_context>(1)).get());
      server_ = std::make_unique<Server>(raw, std::move(handler), std::move(options));
    }
    listened_ = server_->Listen(host, 0);
    if (!listened_) return;
    auto& accept_io = pool_.empty() ? io_ : *pool_.front();
    boost::asio::co_spawn(accept_io, server_->Serve(),
                          [this](const std::exception_ptr&, Error e) { ended_ = std::move(e); });
    if (pool_.empty()) {
      for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    } else {
      for (auto& c : pool_) {
        guards_.push_back(boost::asio::make_work_guard(*c));
        threads_.emplace_back([c = c.get()] { c->run(); });
      }
    }
  }
  ~RunningServer() { Stop(); }

  const Result<>& Listened() const { return listened_; }
  unsigned short Port() const { return server_->LocalEndpoint().port(); }

  // Stops the server and waits until every connection's coroutine is done.
  void Stop() {
    server_->Stop();
    guards_.clear();  // idle contexts end once their connections have
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  const std::optional<Error>& Ended() const { return ended_; }

 private:
  boost::asio::io_context io_;
  std::vector<std::unique_ptr<boost::asio::io_context>> pool_;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guards_;
  std::unique_ptr<Server> server_;
  Result<> listened_;
  std::vector<std::thread> threads_;
  std::optional<Error> ended_;
};

}  // namespace apigw::http::testing
