// The bytes of a reply's head: status line, the handler's fields, and the
// fields the connection owns (Date, Content-Length, Content-Type when the
// handler set none, Connection).
#pragma once

#include <string>
#include <string_view>

#include "http/response.hpp"

namespace apigw::http {

struct ReplyContext {
  bool headRequest = false;  // HEAD: fields as for GET, no body
  bool keepAlive = true;     // the connection stays open after this reply
  unsigned version = 11;     // the request's: 10 or 11
};

// Appends the head of `res` and tells whether its body follows on the wire.
// Fields with names no header may carry are left out; line breaks in values
// become spaces.
bool AppendResponseHead(std::string& out, const Response& res, const ReplyContext& ctx);

// "Date: <IMF-fixdate>\r\n" of the current second.
void AppendDateField(std::string& out);

}  // namespace apigw::http
