// A file carried inside the binary: its name and its bytes, generated at
// build time by tools/embed.
#pragma once

#include <span>
#include <string_view>

namespace apigw::docs {

struct EmbeddedFile {
  std::string_view name;   // "index.html"
  std::string_view bytes;  // static storage
};

// The Swagger UI's files, index.html and our swagger-initializer.js among them.
std::span<const EmbeddedFile> UiFiles();
// One file: the API document template produced by tools/docgen.
std::span<const EmbeddedFile> TemplateFiles();

}  // namespace apigw::docs
