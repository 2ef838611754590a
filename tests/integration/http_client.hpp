// A blocking HTTP/1.1 client for the tests, over plain TCP or TLS: one
// request per connection with HttpDo, or several on a kept connection with
// HttpConnection. Every wait is bounded: a reply that stops arriving ends in
// an error that says how far it got, never in a hang.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace apigw::testing {

struct HttpReply {
  int status = 0;                                   // 0 when no complete reply came
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string error;  // why the reply is missing or incomplete; empty when it is whole
  std::optional<std::string> Header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

enum class Transport { kPlain, kTls };

// One connection to 127.0.0.1:port. TLS connections accept any server
// certificate. `header` bounds the wait for a reply's header, which comes
// once the server has done its work; `idle` bounds every other wait for the
// next bytes, so a large body may take longer as long as it keeps coming,
// and one that stalls fails fast.
class HttpConnection {
 public:
  explicit HttpConnection(int port, Transport transport = Transport::kPlain,
                          std::chrono::milliseconds idle = std::chrono::seconds(3),
                          std::chrono::milliseconds header = std::chrono::seconds(20));
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Connected (and past the TLS handshake); Error() says why not.
  bool Open() const;
  const std::string& Error() const;

  // Sends one request and reads its reply. After a failure the connection
  // is not used again: later calls fail at once.
  HttpReply Do(const std::string& method, const std::string& target, const Headers& headers = {},
               const std::string& body = "");

  // Whether the server ends the connection (end of stream, or the TLS
  // close_notify) before the idle bound, with no further bytes.
  bool PeerCloses();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Sends the request to 127.0.0.1:port on a connection of its own; status 0
// when nothing answered.
HttpReply HttpDo(int port, const std::string& method, const std::string& target, const Headers& headers = {},
                 const std::string& body = "");

}  // namespace apigw::testing
