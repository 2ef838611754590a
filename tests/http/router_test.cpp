/*
 * Checks which route a Router picks for a method and path. The fixture fills router_ in SetUp
 * before a test body runs; Describe then looks a path up with Find and flattens the outcome into
 * one string, such as "Read apiVersion=v1 id=7", "405" or "404", so that expectations fit in a
 * table. The handlers are never run: a route is known by the name stored inside its std::function.
 * Where routes overlap, registration order decides, so the tables depend on it.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

namespace apigw::http {
namespace {

// A handler that carries its route's name, read back through
// std::function::target.
struct Named {
  std::string name;
  boost::asio::awaitable<void> operator()(Request&, Response&) const { co_return; }
};

class RouterTest : public ::testing::Test {
 protected:
  // Order counts here: /stats/mem stands before /stats/{aggr}, and GET /accounts/attributes before
  // GET /accounts/{id}. Swap such a pair and the more general route takes the path.
  void SetUp() override {
    Add("GET", "/api/{apiVersion}/accounts", "All");
    Add("POST", "/api/{apiVersion}/accounts", "Create");
    Add("GET", "/api/{apiVersion}/accounts/attributes", "RetrieveAttributes");
    Add("PUT", "/api/{apiVersion}/accounts/attributes", "StoreAttributes");
    Add("GET", "/api/{apiVersion}/accounts/{id}", "Read");
    Add("DELETE", "/api/{apiVersion}/accounts/{id}", "Delete");
    Add("DELETE", "/api/{apiVersion}/auth/impersonate/org/stop", "ImpersonateOrgStop");
    Add("POST", "/api/{apiVersion}/auth/impersonate/org/{id:[0-9]+}", "ImpersonateOrgStart");
    Add("GET", "/api/{apiVersion}/stats/mem", "MemStats");
    Add("GET", "/api/{apiVersion}/stats/{aggr}", "Stats");
    Add("GET", "/api/{apiVersion}/files/{id}/versions/{id2}", "FileVersions");
    // Registered in lower case yet found as GET: Add normalises the method but Find does not, so a
    // request with "get" yields 405.
    Add("get", "/lower", "Lower");
    // The pattern has braces of its own, so the variable must end at the matching brace, not at
    // the first one.
    Add("GET", "/codes/{code:[a-z]{2,3}}", "Code");
    Add("GET", "/", "Root");
    router_.AddPrefix("/docs", Named{"Docs"});
    Add("GET", "/docs/late", "Late");
  }

  void Add(std::string_view method, std::string_view tpl, std::string name) {
    ASSERT_TRUE(router_.Add(method, tpl, Named{std::move(name)})) << tpl;
  }
  // The name of the route that won, "405" or "404", and the variables.
  std::string Describe(std::string_view method, std::string_view path) {
    const auto m = router_.Find(method, path);
    // pathMatched tells a known path without this method (405) from an unknown one (404). POST on
    // org/stop gives 405, since only the DELETE route takes that word.
    if (!m.handler) return m.pathMatched ? "405" : "404";
    // target returns null for any other stored type, so a route described here has to be
    // registered with a Named.
    std::string out = m.handler->target<Named>()->name;
    for (const auto& v : m.Vars()) out += " " + std::string(v.name) + "=" + std::string(v.value);
    return out;
  }

  Router router_;
};

TEST_F(RouterTest, FirstMatchInRegistrationOrderThen405Then404) {
  struct Case {
    std::string_view method, path, want;
  };
  const Case cases[] = {
      {"GET", "/api/v1/accounts", "All apiVersion=v1"},
      {"POST", "/api/v2/accounts", "Create apiVersion=v2"},
      {"PATCH", "/api/v1/accounts", "405"},
      {"GET", "/api/v1/accounts/attributes", "RetrieveAttributes apiVersion=v1"},
      // the fixed path has no DELETE; the variable sibling below it has
      {"DELETE", "/api/v1/accounts/attributes", "Delete apiVersion=v1 id=attributes"},
      {"GET", "/api/v1/accounts/7", "Read apiVersion=v1 id=7"},
      {"PUT", "/api/v1/accounts/7", "405"},
      {"GET", "/api/v1/accounts/", "404"},
      {"GET", "/api/v1/accounts/7/", "404"},
      {"GET", "/api/v1/ACCOUNTS", "404"},
      {"POST", "/api/v1/auth/impersonate/org/abc", "404"},
      {"POST", "/api/v1/auth/impersonate/org/12", "ImpersonateOrgStart apiVersion=v1 id=12"},
      {"POST", "/api/v1/auth/impersonate/org/stop", "405"},
      {"GET", "/api/v1/stats/mem", "MemStats apiVersion=v1"},
      {"GET", "/api/v1/stats/day", "Stats apiVersion=v1 aggr=day"},
      {"GET", "/api/v1/files/3/versions/4", "FileVersions apiVersion=v1 id=3 id2=4"},
      {"GET", "/lower", "Lower"},
      {"get", "/lower", "405"},
      {"GET", "/codes/abc", "Code code=abc"},
      {"GET", "/codes/abcd", "404"},
      {"GET", "/codes/a1", "404"},
      {"GET", "/", "Root"},
      {"HEAD", "/", "405"},
      {"GET", "/docs", "Docs"},
      {"DELETE", "/docs/index.html", "Docs"},
      {"GET", "/docsearch", "Docs"},
      // registered after the prefix, so the prefix wins
      {"GET", "/docs/late", "Docs"},
      {"GET", "/api", "404"},
      {"GET", "/api/v1/accounts/a b", "Read apiVersion=v1 id=a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Describe(c.method, c.path), c.want) << c.method << " " << c.path;
}

TEST_F(RouterTest, DeepAndUnrootedPathsNeverMatchTemplates) {
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "/x";
  EXPECT_EQ(Describe("GET", deep), "404");
  EXPECT_EQ(Describe("GET", "/docs" + deep), "Docs");
  EXPECT_EQ(Describe("GET", ""), "404");
  EXPECT_EQ(Describe("GET", "api/v1/accounts"), "404");
}

TEST(RouterAdd, RejectsTemplatesItCannotMatch) {
  Router r;
  const Named h{"h"};
  // Refused are literal text beside a variable, an empty name, a broken pattern, unbalanced braces
  // and, in the last one, nine variables.
  for (std::string_view bad : {"api/x", "", "/a/x{id}", "/a/{id}x", "/a/{}", "/a/{id:[0-9}", "/a/{id", "/a/id}",
                               "/{a}/{b}/{c}/{d}/{e}/{f}/{g}/{h}/{i}"}) {
    EXPECT_FALSE(r.Add("GET", bad, h)) << bad;
  }
  // a failed Add leaves the table as it was
  EXPECT_EQ(r.Find("GET", "/a/1").pathMatched, false);
  ASSERT_TRUE(r.Add("GET", "/a/{id:[0-9]+}", h));
  EXPECT_TRUE(r.Find("GET", "/a/1").handler);
}

TEST_F(RouterTest, SiblingVariablesWithDifferentPatternsKeepTheirOwnNames) {
  Router r;
  ASSERT_TRUE(r.Add("GET", "/n/{id:[0-9]+}", Named{"digits"}));
  ASSERT_TRUE(r.Add("GET", "/n/{name}", Named{"word"}));
  ASSERT_TRUE(r.Add("GET", "/n/{other}/x", Named{"deeper"}));
  // Describe reads router_, so the local table replaces the fixture's. For /n/42/x the digits
  // route fits the second segment but ends there; the value must then appear under the winner's
  // name, other.
  router_ = std::move(r);
  EXPECT_EQ(Describe("GET", "/n/42"), "digits id=42");
  EXPECT_EQ(Describe("GET", "/n/abc"), "word name=abc");
  EXPECT_EQ(Describe("GET", "/n/42/x"), "deeper other=42");
}

}  // namespace
}  // namespace apigw::http
