// The build-time generator of the API document: an OpenAPI 2.0 template
// written from the route table (api::Routes) and the records' field lists
// (ds::AllRecords), with the six placeholders that the documentation record
// fills when the document is served (docs/documentation.hpp).
#pragma once

#include <string>

#include "helpers/error.hpp"

namespace apigw::docs {

// The template as compact JSON text. An error names a route the document
// cannot describe (an operation id or a documented path and method used
// twice), so that the build stops there. What a row itself must carry (its
// group, its summary, a body record that exists) is checked while compiling
// the route table.
Result<std::string> BuildTemplate();

}  // namespace apigw::docs
