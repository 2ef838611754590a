// A plain blocking HTTP/1.1 client for the tests: one request per connection
// unless a connection is kept and reused.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace apigw::testing {

struct HttpReply {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::optional<std::string> Header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

// Sends the request to 127.0.0.1:port; status 0 when nothing answered.
HttpReply HttpDo(int port, const std::string& method, const std::string& target,
                 const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = "");

}  // namespace apigw::testing
