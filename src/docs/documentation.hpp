// The API document as the gateway serves it: a documentation record holding
// the OpenAPI 2.0 template generated at build time and the values of its six
// placeholders, registered under an instance name and filled on every read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "helpers/error.hpp"

namespace apigw::docs {

struct Documentation {
  std::string version;
  std::string host;
  std::string basePath;
  std::vector<std::string> schemes;
  std::string title;
  std::string description;  // the usage text, Markdown
  std::string infoInstanceName;
  std::string_view swaggerTemplate;
  std::string leftDelim = "{{";
  std::string rightDelim = "}}";
};

// The gateway's own record: instance "swagger", version "1.0", base path
// "/api/v1", no host, no schemes, the generated template.
const Documentation& SwaggerInfo();

// The usage text of the document's "info"."description".
std::string_view UsageText();

// The template with every placeholder replaced: the schemes as a JSON list,
// the description escaped to stay one JSON string, the other values as they
// are; a "host" member whose value would be empty is left out, since
// OpenAPI 2.0 allows no empty host. An error for an unclosed or unknown
// placeholder.
Result<std::string> Fill(const Documentation& doc);

// Registers `doc` under its InfoInstanceName; the record must outlive every
// read. A second registration under the same name replaces the first.
void Register(const Documentation& doc);

// The filled document of the registered instance `name`, or the unfilled
// template when filling fails; an error only when no such instance exists.
Result<std::string> ReadDoc(std::string_view name);

}  // namespace apigw::docs
