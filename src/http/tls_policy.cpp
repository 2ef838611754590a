/*
 * Puts the version, cipher and option settings on a server context, stopping at the first checked
 * setter that fails, and registers a callback that OpenSSL runs later, in handshakes whose client
 * sends ALPN.
 */
#include "http/tls_policy.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <string>
#include <string_view>

namespace apigw::http {
namespace {

// Reports the oldest queued error and clears the rest, so that a later failure on this thread
// doesn't pick them up. With an empty queue the text is `what` alone.
std::string OpenSSLError(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string out(what);
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    out += ": ";
    out += buf;
  }
  return out;
}

// Picks "http/1.1" from the client's list (length-prefixed names).
int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen, void*) {
  constexpr std::string_view kHttp11 = "http/1.1";
  for (unsigned at = 0; at < inlen;) {
    const unsigned len = in[at];
    // A name that would run past the list ends the search. In 2 "h2" 8 "http/1.1" (12 bytes) the
    // second entry starts at 3, and 3 + 1 + 8 = 12 still fits.
    if (at + 1 + len > inlen) break;
    if (std::string_view(reinterpret_cast<const char*>(in + at + 1), len) == kHttp11) {
      *out = in + at + 1;
      *outlen = static_cast<unsigned char>(len);
      return SSL_TLSEXT_ERR_OK;
    }
    at += 1 + len;
  }
  return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

Result<> ApplyServerTlsPolicy(boost::asio::ssl::context& ctx) {
  SSL_CTX* native = ctx.native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1)
    return Fail(OpenSSLError("tls: cannot set the minimum version"));
  if (SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1) return Fail(OpenSSLError("tls: cannot set the ciphers"));
  if (SSL_CTX_set_ciphersuites(native, kTls13Suites) != 1)
    return Fail(OpenSSLError("tls: cannot set the TLS 1.3 suites"));
  SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_alpn_select_cb(native, SelectAlpn, nullptr);
  return {};
}

}  // namespace apigw::http
