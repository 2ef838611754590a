// The basic invalidation records: reading the request body, its checks, the
// record sent to agents and the agent's reply.
#include <gmock/gmock.h>

#include "ds/basic_invalidation.hpp"
#include "invalidation/records.hpp"
#include "json/parse.hpp"

namespace apigw::ds {
namespace {

using namespace std::chrono_literals;
using invalidation::AgentInvalidationJSON;
using invalidation::InvalidationResponse;

// Member names match whatever their case, as DOMAIN shows, and unknown members are ignored. The
// domain keeps its capitals and final dot, since reading the body does not normalise it.
TEST(BasicInvalidationRequestTest, ReadsEveryMemberAndBothDurationForms) {
  auto r = ParseBasicInvalidationRequest(
      R"({"DOMAIN":"Shop.Example.com.","retries":2,"attemptTTL":"500ms","headers":{"X-A":"1"},"method":"ban",)"
      R"("path":"/img","broadcast":true,"unknown":[1]})");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->domain, "Shop.Example.com.");
  EXPECT_EQ(r->retries, 2);
  EXPECT_EQ(r->attemptTtl, 500ms);
  EXPECT_EQ(r->headers, (TextMap{{"X-A", "1"}}));
  EXPECT_EQ(r->method, "ban");
  EXPECT_EQ(r->path, "/img");
  EXPECT_TRUE(r->broadcast);
  // A bare number counts nanoseconds, so 500000000 is 500ms.
  EXPECT_EQ(ParseBasicInvalidationRequest(R"({"attemptTTL":500000000})")->attemptTtl, 500ms);
  // The fraction of a nanosecond is cut off: 1500000000.9 becomes 1500000000 ns, which is 1500ms.
  EXPECT_EQ(ParseBasicInvalidationRequest(R"({"attemptTTL":1500000000.9})")->attemptTtl, 1500ms);
  // A null body decodes to an empty request instead of failing; the missing domain is left for the
  // rule check to refuse.
  EXPECT_EQ(ParseBasicInvalidationRequest("null")->domain, "");
}

TEST(BasicInvalidationRequestTest, RefusesWhatDoesNotDecode) {
  // Unlike a null body, a null duration is an error. Numbers in quotes and fractional retries are
  // refused too, so nothing is converted silently.
  for (const char* body :
       {"", "[]", "{", R"({"attemptTTL":null})", R"({"attemptTTL":"1x"})", R"({"attemptTTL":true})",
        R"({"retries":"2"})", R"({"retries":1.5})", R"({"headers":{"a":1}})", R"({"broadcast":"yes"})"}) {
    EXPECT_FALSE(ParseBasicInvalidationRequest(body).has_value()) << body;
  }
  EXPECT_EQ(ParseBasicInvalidationRequest(R"({"attemptTTL":null})").error().Message(), "invalid duration <nil>");
}

TEST(BasicInvalidationRequestTest, ChecksRulesAndBounds) {
  // Each case changes its own copy of this valid request, so the message it gets comes from that
  // change alone.
  const BasicInvalidationRequest ok{"example.com", 0, 0s, {}, "ban", "/", false};
  struct Case {
    std::function<void(BasicInvalidationRequest&)> change;
    std::optional<std::string> message;
  };
  // Both upper limits are inclusive: 100 retries and exactly 5 minutes pass, while 101 retries or
  // a single nanosecond more is refused. An empty optional means that the request is accepted.
  const Case cases[] = {
      {[](auto&) {}, std::nullopt},
      {[](auto& r) { r.domain = ""; }, "domain is required"},
      {[](auto& r) { r.domain = "a..b"; }, "a..b does not validate as fqdn"},
      {[](auto& r) { r.method = ""; }, "method is required"},
      {[](auto& r) { r.path = ""; }, "path is required"},
      {[](auto& r) { r.retries = -1; }, "-1 does not validate as positive"},
      {[](auto& r) { r.retries = 100; }, std::nullopt},
      {[](auto& r) { r.retries = 101; }, "retries must not be more than 100"},
      {[](auto& r) { r.attemptTtl = -1ns; }, "attemptTTL must be between 0s and 5m0s"},
      {[](auto& r) { r.attemptTtl = 5min; }, std::nullopt},
      {[](auto& r) { r.attemptTtl = 5min + 1ns; }, "attemptTTL must be between 0s and 5m0s"},
  };
  for (const Case& c : cases) {
    BasicInvalidationRequest r = ok;
    c.change(r);
    EXPECT_EQ(CheckBasicInvalidationRequest(r), c.message);
  }
}

TEST(AgentInvalidationTest, CarriesTheRequestAndZeroValuesElsewhere) {
  // The path and the header value hold <, > and & to show how they are escaped in the text, and
  // 1500ms must come out as "1.5s".
  const std::string text = AgentInvalidationJSON(1500ms, "ban", "shop.example.com", "/a<b>", {{"X-A", "&"}});
  auto v = json::Parse(text);
  ASSERT_TRUE(v.has_value()) << text;
  const auto& o = v->as_object();
  std::vector<std::string> keys;
  for (const auto& m : o) keys.emplace_back(m.key());
  // ElementsAre compares the order as well as the names, so moving a member in the record fails
  // here.
  EXPECT_THAT(keys, ::testing::ElementsAre("id", "executeTTL", "qrlGroupId", "method", "domains", "paths", "headers",
                                           "tags", "monitorAgents", "monitoringReasons", "agentErrorsCount", "duration",
                                           "state", "kernosErrors", "keep", "name", "createdAt", "updatedAt",
                                           "objectsInvalidated", "monitoredAgents"));
  // The text is pinned at its start and its end, which leaves most of the nested certificate
  // unchecked.
  EXPECT_THAT(
      text,
      ::testing::StartsWith(
          R"({"id":0,"executeTTL":"1.5s","qrlGroupId":0,"method":"ban","domains":[{"id":0,"fqdn":"shop.example.com","certificate":{"id":0,"name":"",)"));
  EXPECT_THAT(text, ::testing::EndsWith(
                        R"(],"paths":["/a\u003cb\u003e"],"headers":{"X-A":"\u0026"},"tags":[],"monitorAgents":false,)"
                        R"("monitoringReasons":{},"agentErrorsCount":0,"duration":"0s","state":0,"kernosErrors":null,)"
                        R"("keep":false,"name":"","createdAt":null,"updatedAt":null,"objectsInvalidated":null,)"
                        R"("monitoredAgents":null})"));
  // Without headers the member is written as an empty object, not as null.
  EXPECT_EQ(AgentInvalidationJSON(3s, "m", "d", "/", {}).find(R"("headers":{})") != std::string::npos, true);
}

TEST(InvalidationResponseTest, ReadsTheMembersTheGatewayUses) {
  InvalidationResponse r;
  // The second error has no "error" member and is still read, so members may be left out of a
  // reply.
  ASSERT_TRUE(json::Unmarshal(R"({"AGENTNAME":"a1","agentSubject":"s1","domainFound":true,)"
                              R"("errors":[{"statusCode":503,"error":"busy","objectsInvalidated":0,"path":"/x"},)"
                              R"({"statusCode":200,"objectsInvalidated":7}]})",
                              r)
                  .has_value());
  EXPECT_EQ(r.agentName, "a1");
  EXPECT_TRUE(r.domainFound);
  ASSERT_EQ(r.errors.size(), 2u);
  EXPECT_EQ(r.errors[0].error, "busy");
  EXPECT_EQ(r.errors[1].objectsInvalidated, 7);
  // Refused are empty text, the first bytes of a gzip stream, members of the wrong type and an
  // array in place of the object. Each input gets a fresh record, so nothing carries over from the
  // one before.
  for (const char* bad : {"", "\x1f\x8b\x08", R"({"domainFound":"yes"})", R"({"errors":{}})", "[1]"}) {
    InvalidationResponse out;
    EXPECT_FALSE(json::Unmarshal(bad, out).has_value()) << bad;
  }
}

}  // namespace
}  // namespace apigw::ds
