// The documentation handler registered on the prefix /docs: the API document
// (doc.json) and the Swagger UI that shows it. It sits beside the request
// pipeline, needs no token and answers while NATS or the auth snapshot is
// missing.
#pragma once

#include <string_view>

#include "http/handler.hpp"

namespace apigw::docs {

// Serves the document registered under `instance` (see documentation.hpp).
http::Handler SwaggerHandler(std::string_view instance = "swagger");

// The Content-Type for a file name's extension; empty for an unknown one.
std::string_view ContentTypeOf(std::string_view name);

}  // namespace apigw::docs
