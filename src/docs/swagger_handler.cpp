/*
 * Answers requests for the documentation: the handler passes each one to a plain function that
 * replies with a redirect, the API document read through ReadDoc, an embedded UI file or an error.
 * Only the last path segment chooses the file, so the directories before it do not matter. The
 * coroutine has no suspension point, so the reply is complete when it ends.
 */
#include "docs/swagger_handler.hpp"

#include <algorithm>
#include <string>

#include "docs/documentation.hpp"
#include "docs/embedded.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "log/log.hpp"

namespace apigw::docs {
namespace {

constexpr std::string_view kIndex = "index.html";

void Redirect(http::Response& w, std::string_view location) {
  w.SetStatus(301);
  w.SetHeader("Location", location);
}

const EmbeddedFile* FindFile(std::string_view name) {
  const auto files = UiFiles();
  const auto it = std::find_if(files.begin(), files.end(), [&](const EmbeddedFile& f) { return f.name == name; });
  return it == files.end() ? nullptr : &*it;
}

void Serve(const std::string& instance, const http::Request& r, http::Response& w) {
  // The bare prefix, with nothing after it, not even a query.
  std::string_view url = r.RawPath();
  if (!r.HasQueryMark() && (url == "/docs" || url == "/docs/")) {
    Redirect(w, "/docs/index.html");
    return;
  }
  // The redirect above comes first, so POST /docs gets a 301 while POST /docs/index.html gets a
  // 405.
  if (r.Method() != "GET") {
    w.SetText(405, "Method not allowed\n");
    return;
  }
  const std::string_view path = r.Path();
  // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole path is the name. A
  // trailing slash leaves the name empty.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  if (name.empty()) {
    // Built from the path as it was sent, still escaped: a decoded one could
    // put a line break into the Location header.
    std::string_view raw = r.RawPath();
    Redirect(w, std::string(raw.substr(0, raw.rfind('/') + 1)) + std::string(kIndex));
    return;
  }
  if (name == "doc.json") {
    auto doc = ReadDoc(instance);
    if (!doc) {
      log::Error("failed to read the API document: %v", doc.error());
      w.SetText(500, "Internal Server Error\n");
      return;
    }
    w.SetHeader("Content-Type", ContentTypeOf(name));
    w.SetBody(std::move(*doc));
    return;
  }
  const EmbeddedFile* file = FindFile(name);
  if (!file) {
    http::Router::WriteNotFound(w);
    return;
  }
  const std::string_view type = ContentTypeOf(name);
  w.SetHeader("Content-Type", type.empty() ? std::string_view("application/octet-stream") : type);
  w.SetBody(std::string(file->bytes));
}

}  // namespace

std::string_view ContentTypeOf(std::string_view name) {
  const auto dot = name.rfind('.');
  // Counted from the last dot and case-sensitive: "a.min.js" gives ".js", while "A.PNG" matches
  // nothing below.
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".js") return "application/javascript";
  if (ext == ".png") return "image/png";
  if (ext == ".json") return "application/json; charset=utf-8";
  return {};
}

http::Handler SwaggerHandler(std::string_view instance) {
  // The lambda owns a copy of the name, as the caller's view may be gone by the time a request
  // arrives.
  return [instance = std::string(instance)](http::Request& r, http::Response& w) -> boost::asio::awaitable<void> {
    Serve(instance, r, w);
    co_return;
  };
}

}  // namespace apigw::docs
