// The TLS settings of our listeners: TLS 1.2 and 1.3 only; under TLS 1.2
// only ECDHE key exchange with AEAD ciphers (forward secrecy, no CBC), in
// the server's order of preference; ALPN answers "http/1.1".
#pragma once

#include <boost/asio/ssl/context.hpp>

#include "helpers/error.hpp"
#include "helpers/tls_ciphers.hpp"

namespace apigw::http {

// Applies the settings to a server context. A client that offers ALPN
// without "http/1.1" (only "h2", say) is served HTTP/1.1 with no protocol
// selected rather than refused: it may still speak HTTP/1.1.
Result<> ApplyServerTlsPolicy(boost::asio::ssl::context& ctx);

}  // namespace apigw::http
