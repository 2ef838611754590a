// Every row of the route table against route_list.txt, the published route
// list written out one readable line per route. A slip in a task, a dropped
// {id} or a swapped success shape shows as the one line that differs.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/route.hpp"

namespace apigw::api {
namespace {

struct Group {
  std::string handler;
  std::vector<std::string> rows;  // columns joined by one blank
};

std::vector<std::string> Handlers(const std::vector<Group>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) out.push_back(g.handler);
  return out;
}

// A line without leading blanks names a handler class; the indented lines
// below it are its rows. Blank and '#' lines are comments.
std::vector<Group> Published() {
  std::ifstream in(APIGW_ROUTE_LIST);
  std::vector<Group> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.starts_with('#')) continue;
    if (line[0] != ' ') {
      out.push_back({line, {}});
      continue;
    }
    std::istringstream words(line);
    std::string row;
    for (std::string w; words >> w;) row += (row.empty() ? "" : " ") + w;
    if (out.empty()) {
      ADD_FAILURE() << "row before any handler class: " << line;
      continue;
    }
    out.back().rows.push_back(row);
  }
  return out;
}

// The same columns for a row of the table.
std::string Line(const Route& r) {
  std::string body = "-";
  switch (r.body) {
    case BodyKind::none: break;
    case BodyKind::record:
    case BodyKind::parsedBody: body = r.record->name; break;
    case BodyKind::listOf: body = "[" + std::string(r.record->name) + "]"; break;
    case BodyKind::deploy: body = "deploy"; break;
  }
  std::string_view success = "200";
  switch (r.success) {
    case SuccessShape::body200: break;
    case SuccessShape::body201: success = "201"; break;
    case SuccessShape::empty200: success = "empty"; break;
    case SuccessShape::multiStatus: success = "multi"; break;
  }
  std::string_view token = "token";
  if (r.auth == AuthMode::off) token = "none";
  if (r.auth == AuthMode::purge) token = "purge";
  const std::string subject =
      r.Forwarded() ? std::string(r.operation.scope) + "." + std::string(r.operation.task) : std::string("-");
  const std::string_view path = std::string_view(r.path).substr(std::string_view("/api/{apiVersion}").size());
  std::string out;
  for (std::string_view col :
       {ToString(r.method), path, r.function, std::string_view(subject), std::string_view(body), success, token}) {
    if (!out.empty()) out += ' ';
    out += col;
  }
  return out;
}

TEST(RouteList, EveryRowIsThePublishedOne) {
  const std::vector<Group> want = Published();
  ASSERT_FALSE(want.empty()) << "cannot read " << APIGW_ROUTE_LIST;
  std::vector<Group> got;
  for (const Route& r : Routes()) {
    ASSERT_TRUE(r.path.starts_with("/api/{apiVersion}/")) << r.path;
    if (got.empty() || got.back().handler != r.handler) got.push_back({std::string(r.handler), {}});
    got.back().rows.push_back(Line(r));
  }
  ASSERT_EQ(Handlers(got), Handlers(want));
  std::size_t total = 0;
  for (std::size_t g = 0; g < want.size(); ++g) {
    const auto& w = want[g].rows;
    const auto& t = got[g].rows;
    total += w.size();
    EXPECT_EQ(t.size(), w.size()) << want[g].handler;
    for (std::size_t i = 0; i < std::max(t.size(), w.size()); ++i) {
      EXPECT_EQ(i < t.size() ? t[i] : "(no row)", i < w.size() ? w[i] : "(no row)")
          << want[g].handler << ", row " << i + 1;
    }
  }
  EXPECT_EQ(total, 258u);
}

TEST(RouteList, TheLineFormatSpellsEveryShape) {
  // The columns the comparison rests on, for rows of every kind.
  auto line = [](HttpMethod m, std::string_view path) {
    for (const Route& r : Routes())
      if (r.method == m && r.path == "/api/{apiVersion}" + std::string(path)) return Line(r);
    return std::string("(no row)");
  };
  EXPECT_EQ(line(HttpMethod::POST, "/auth/login"), "POST /auth/login Login auth.login - 200 none");
  EXPECT_EQ(line(HttpMethod::POST, "/accounts"), "POST /accounts Create account.create Account 201 token");
  EXPECT_EQ(line(HttpMethod::PUT, "/configs"), "PUT /configs Update config.update [Config] empty token");
  EXPECT_EQ(line(HttpMethod::PUT, "/qrlgroups/{id}/deploy"),
            "PUT /qrlgroups/{id}/deploy Deploy qrlgroup.deploy deploy 200 token");
  EXPECT_EQ(line(HttpMethod::POST, "/invalidations/basic"),
            "POST /invalidations/basic Basic - BasicInvalidationRequest multi purge");
}

}  // namespace
}  // namespace apigw::api
