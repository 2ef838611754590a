/*
 * Pins the exact text of messaging subjects: first getSubjectLine on raw parts, then the
 * generators made by New and its per-service shortcuts, and last the reply addresses. Fixed
 * subjects and construction errors are compared as whole strings, so one changed dot fails a test.
 * Reply addresses end in a part that changes between calls, so they are matched by pattern.
 */
#include "messaging/subject.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace apigw::messaging {
namespace {

using ::testing::MatchesRegex;

// EXPECT, because gtest's fatal assertions need a function returning void. A failure is recorded
// and yields null; the message is evaluated only then, so error() is not read on a success.
SubjectGeneratorPtr Must(Result<SubjectGeneratorPtr> r) {
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  return r ? *r : nullptr;
}

TEST(SubjectLine, TemplatesByService) {
  struct Case {
    // Filled by position. The third part is left out for kernos and apigw, and "any" leaves out
    // the service too; the other rows keep all five. For router, r1, heartbeat and an empty last
    // part, the joined text ends in a dot, which is cut.
    Subject s;
    std::string want;
  } cases[] = {
      {{"v1", "kernos", "ignored", "keys", "all"}, "v1.kernos.keys.all"},
      {{"v1", "apigw", "ignored", "keys", "update"}, "v1.apigw.keys.update"},
      {{"v1", "any", "ignored", "ping", "ping"}, "v1.ping.ping"},
      {{"v1", "agent", "a1b2", "invalidationbasic", "sync"}, "v1.agent.a1b2.invalidationbasic.sync"},
      // Only the trailing dots go; inner empty parts keep their dots.
      {{"v1", "uiserver", "", "config", "get"}, "v1.uiserver..config.get"},
      {{"v1", "router", "r1", "heartbeat", ""}, "v1.router.r1.heartbeat"},
      {{"v1", "agent", "a", "", ""}, "v1.agent.a"},
      {{"v1", "any", "", "", ""}, "v1"},
      // Service comparison is exact: "Kernos" takes the general template.
      {{"v1", "Kernos", "n", "s", "t"}, "v1.Kernos.n.s.t"},
      // Parts are not checked or escaped.
      {{"v1", "kernos", "", "a.b", "c d"}, "v1.kernos.a.b.c d"},
  };
  for (const auto& c : cases) EXPECT_EQ(getSubjectLine(c.s), c.want) << c.want;
}

TEST(SubjectGenerator, GatewayOperations) {
  auto kernos = Must(NewKernos());
  auto apigw = Must(NewAPIGW());
  auto any = Must(NewAny());
  auto agent = Must(New("agent", "a1b2"));
  // Must can return null, so stop before the calls below dereference it.
  ASSERT_TRUE(kernos && apigw && any && agent);
  EXPECT_EQ(kernos->APIGWKeyRequest(), "v1.kernos.keys.all");
  EXPECT_EQ(apigw->APIGWKeyUpdate(), "v1.apigw.keys.update");
  EXPECT_EQ(kernos->APIGWBasicInvalidationRequest(), "v1.kernos.invalidationbasic.all");
  EXPECT_EQ(apigw->APIGWBasicInvalidationUpdate(), "v1.apigw.invalidationbasic.update");
  // The name comes from the argument here, not from the generator as it does for agent.
  EXPECT_EQ(apigw->APIGWDebug("X"), "v1.apigw.X.debug");
  EXPECT_EQ(kernos->KernosDebug("K1"), "v1.kernos.K1.debug");
  EXPECT_EQ(any->AnyPing(), "v1.ping.ping");
  EXPECT_EQ(agent->AgentBasicInvalidation(), "v1.agent.a1b2.invalidationbasic.sync");
  EXPECT_EQ(apigw->APIBasicInvalidation(), "v1.apigw.invalidation.basic");
  EXPECT_EQ(kernos->Line("domain", "all"), "v1.kernos.domain.all");
}

TEST(SubjectGenerator, NewErrors) {
  struct Case {
    std::string service, name, want;
  } cases[] = {
      {"", "", "Service name cannot be empty, subject text will be invalid"},
      {"", "x", "Service name cannot be empty, subject text will be invalid"},
      {"agent", "", "Agent name cannot be empty, subject text will be invalid"},
      {"router", "", "Router name cannot be empty, subject text will be invalid"},
  };
  // With both fields empty the service message wins, as the first row shows.
  for (const auto& c : cases) {
    auto g = New(c.service, c.name);
    ASSERT_FALSE(g.has_value()) << c.service;
    EXPECT_EQ(g.error().Message(), c.want);
  }
  // Other services accept an empty name; their subjects then hold ".." in its place.
  auto ui = New("uiserver", "");
  ASSERT_TRUE(ui.has_value());
  EXPECT_EQ((*ui)->Line("config", "update"), "v1.uiserver..config.update");
}

TEST(SubjectGenerator, KernosAndAPIGWNeverIncludeTheName) {
  EXPECT_EQ(Must(New("kernos", "k9"))->Line("keys", "all"), "v1.kernos.keys.all");
  EXPECT_EQ(Must(New("apigw", "g9"))->Line("keys", "update"), "v1.apigw.keys.update");
  EXPECT_EQ(Must(New("any", "n9"))->AnyPing(), "v1.ping.ping");
}

// Service and name appear only for agent and router, and need a name: agent with an empty one gets
// the short form here, where New refuses it.
TEST(ReplyAddress, Forms) {
  ReplyAddress ra;
  EXPECT_THAT(ra.Generate("agent", "a1"), MatchesRegex("_INBOX\\.controller\\.agent\\.a1\\.[0-9A-Za-z]{22}"));
  EXPECT_THAT(ra.Generate("router", "r1"), MatchesRegex("_INBOX\\.controller\\.router\\.r1\\.[0-9A-Za-z]{22}"));
  EXPECT_THAT(ra.Generate("kernos", "a1"), MatchesRegex("_INBOX\\.controller\\.[0-9A-Za-z]{22}"));
  EXPECT_THAT(ra.Generate("agent", ""), MatchesRegex("_INBOX\\.controller\\.[0-9A-Za-z]{22}"));
  std::set<std::string> seen;
  // The set drops duplicates, so 1000 entries mean that no address was repeated.
  for (int i = 0; i < 1000; ++i) seen.insert(ra.Generate("kernos", ""));
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace apigw::messaging
