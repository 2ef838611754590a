// The served document passes an offline OpenAPI 2.0 validator (the npm package
// @apidevtools/swagger-parser, installed by scripts/deps.sh), and the
// validator does reject a document with a fault in it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "docs/documentation.hpp"
#include "support/spawn.hpp"

namespace apigw::docs {
namespace {

namespace bj = boost::json;

struct Outcome {
  int status = -1;
  std::string err;
};

Outcome Validate(const std::string& document) {
  char dir[] = "/tmp/apigw-docs-XXXXXX";
  if (!mkdtemp(dir)) return {};
  const std::string file = std::string(dir) + "/doc.json", err = std::string(dir) + "/err";
  std::ofstream(file) << document;
  Outcome o;
  const pid_t pid =
      testing::Spawn(APIGW_NODE, {APIGW_VALIDATE_SCRIPT, APIGW_DOCS_UI_DIR, file}, std::nullopt, "/dev/null", err);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) o.status = WEXITSTATUS(status);
  std::ostringstream text;
  text << std::ifstream(err).rdbuf();
  o.err = text.str();
  std::remove(file.c_str());
  std::remove(err.c_str());
  rmdir(dir);
  return o;
}

std::string Served() {
  Register(SwaggerInfo());
  auto doc = ReadDoc("swagger");
  EXPECT_TRUE(doc);
  return doc.value_or("");
}

TEST(OpenApiValidator, AcceptsTheServedDocument) {
  const Outcome o = Validate(Served());
  EXPECT_EQ(o.status, 0) << o.err;
}

TEST(OpenApiValidator, RejectsAFaultyDocument) {
  bj::value doc = bj::parse(Served());
  // Two operations under one id.
  auto& paths = doc.at("paths").as_object();
  paths["/accounts"].as_object()["post"].as_object()["operationId"] = "accounts-all";
  const Outcome o = Validate(bj::serialize(doc));
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("accounts-all"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace apigw::docs
