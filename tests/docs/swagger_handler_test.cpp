// The documentation handler over HTTP: redirects, GET only, the document, the
// UI files with their content types, and not found for anything else.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "docs/documentation.hpp"
#include "docs/swagger_handler.hpp"
#include "http/router.hpp"
#include "http/server_fixture.hpp"
#include "http/test_client.hpp"

namespace apigw::docs {
namespace {

using http::testing::Client;
using http::testing::Reply;
using http::testing::RequestText;

class Swagger : public ::testing::Test {
 protected:
  static http::Router MakeRouter() {
    Register(SwaggerInfo());
    http::Router r;
    r.AddPrefix("/docs", SwaggerHandler());
    r.AddPrefix("/nodoc", SwaggerHandler("no-such-instance"));
    return r;
  }

  Reply Do(std::string_view method, std::string_view target) {
    Client c(server_.Port());
    auto reply = c.Exchange(RequestText(method, target));
    EXPECT_TRUE(reply) << method << " " << target;
    return reply.value_or(Reply{});
  }

  http::Router router_ = MakeRouter();
  http::testing::RunningServer server_{[this](http::Request& q, http::Response& s) { return router_.Serve(q, s); },
                                       http::ServerOptions{}};
};

TEST_F(Swagger, Redirects) {
  struct Case {
    std::string_view target, location;
  };
  for (const Case& c : {Case{"/docs", "/docs/index.html"}, Case{"/docs/", "/docs/index.html"},
                        // with a query the URL is no longer the bare prefix: an empty file name instead
                        Case{"/docs/?x=1", "/docs/index.html"}, Case{"/docs/sub/", "/docs/sub/index.html"},
                        // escapes stay escapes: a decoded line break would split the header
                        Case{"/docs/a%0d%0aX-Injected:%20y/", "/docs/a%0d%0aX-Injected:%20y/index.html"}}) {
    const Reply r = Do("GET", c.target);
    EXPECT_EQ(r.status, 301) << c.target;
    EXPECT_EQ(r.Field("Location"), c.location) << c.target;
    EXPECT_FALSE(r.Field("X-Injected")) << c.target;
  }
  // The bare prefix redirects whatever the method.
  EXPECT_EQ(Do("POST", "/docs").status, 301);
  // "docs" is then a file name, and there is no such file.
  EXPECT_EQ(Do("GET", "/docs?x=1").status, 404);
}

TEST_F(Swagger, OnlyGetIsServed) {
  for (std::string_view method : {"POST", "PUT", "DELETE", "PATCH"}) {
    const Reply r = Do(method, "/docs/doc.json");
    EXPECT_EQ(r.status, 405) << method;
    EXPECT_EQ(r.body, "Method not allowed\n") << method;
  }
  Client c(server_.Port());
  const auto head = c.Exchange(RequestText("HEAD", "/docs/index.html"), /*head_request=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 405);
}

TEST_F(Swagger, ServesTheDocument) {
  const Reply r = Do("GET", "/docs/doc.json");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Field("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.body, ReadDoc("swagger").value());
  const auto doc = boost::json::parse(r.body);
  EXPECT_EQ(doc.at("info").at("title").as_string(), "Tolmere Controller API");
  EXPECT_EQ(doc.at("info").at("version").as_string(), "1.0");
  // An instance nobody registered cannot be produced.
  EXPECT_EQ(Do("GET", "/nodoc/doc.json").status, 500);
}

TEST_F(Swagger, ServesTheUiFiles) {
  struct Case {
    std::string_view file, type, contains;
  };
  for (const Case& c : {
           Case{"index.html", "text/html; charset=utf-8", "swagger-initializer.js"},
           Case{"swagger-initializer.js", "application/javascript", "\"doc.json\""},
           Case{"swagger-ui-bundle.js", "application/javascript", "SwaggerUIBundle"},
           Case{"swagger-ui.css", "text/css; charset=utf-8", ".swagger-ui"},
           Case{"favicon-32x32.png", "image/png", "\x89PNG"},
       }) {
    const Reply r = Do("GET", "/docs/" + std::string(c.file));
    ASSERT_EQ(r.status, 200) << c.file;
    EXPECT_EQ(r.Field("Content-Type"), c.type) << c.file;
    EXPECT_NE(r.body.find(c.contains), std::string::npos) << c.file;
  }
  // The UI's own sample initializer (which loads a document from the internet) is not what is served.
  EXPECT_EQ(Do("GET", "/docs/swagger-initializer.js").body.find("petstore"), std::string::npos);
}

TEST_F(Swagger, UnknownFilesAreNotFound) {
  for (std::string_view target : {"/docs/nothing.js", "/docs/swagger-ui.js.map", "/docs/package.json"}) {
    const Reply r = Do("GET", target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "404 page not found\n") << target;
  }
}

TEST(ContentType, FollowsTheExtension) {
  EXPECT_EQ(ContentTypeOf("a.html"), "text/html; charset=utf-8");
  EXPECT_EQ(ContentTypeOf("a.css"), "text/css; charset=utf-8");
  EXPECT_EQ(ContentTypeOf("a.js"), "application/javascript");
  EXPECT_EQ(ContentTypeOf("a.png"), "image/png");
  EXPECT_EQ(ContentTypeOf("a.json"), "application/json; charset=utf-8");
  EXPECT_EQ(ContentTypeOf("a.txt"), "");
  EXPECT_EQ(ContentTypeOf("html"), "");
}

}  // namespace
}  // namespace apigw::docs
