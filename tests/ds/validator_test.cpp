/*
 * Checks how a request is refused, from its path variables and method down to single fields of its
 * JSON body. ValidateParams and Validate return an error or nothing, and most body tests go
 * through BodyMessage, which reduces that to the message text, empty for a pass. Lower layers are
 * tested directly where the answer hides details: CheckRecord for counts and field paths,
 * CheckRules for rule lists, and PatternBudget for the cost of regular expressions. The rules are
 * registered once per suite by the ValidatorTest fixture. A PatternBudget is current for as long
 * as the object lives, so those tests depend on scope.
 */
#include "ds/validator.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "ds/rule_check.hpp"
#include "json/parse.hpp"
#include "log/log.hpp"
#include "log/testing.hpp"

namespace apigw::ds {
namespace {

// A request whose version and method pass, so that a test can spoil one part and know what caused
// the refusal. The default empty body matters once a record is given, because it doesn't decode.
RequestParams Params(std::string body = {}) {
  RequestParams p;
  p.apimethod = "POST";
  p.vars = {{"apiversion", "v1"}};
  p.body = std::move(body);
  return p;
}

// Works on a copy and appends, so calls can be nested to set id and id2. It doesn't replace an
// existing variable, which is why tests of the version assign vars as a whole.
RequestParams WithVar(RequestParams p, std::string name, std::string value) {
  p.vars.emplace_back(std::move(name), std::move(value));
  return p;
}

// The message Validate answers a body with ("" when it passes).
std::string BodyMessage(const char* record, std::string body) {
  const RecordSchema* r = FindRecord(record);
  // EXPECT, because ASSERT can't be used in a function that returns a value. The check is needed:
  // with a null record Validate ignores the body, and a misspelled record name would look like a
  // pass.
  EXPECT_NE(r, nullptr) << record;
  auto e = Validate(Params(std::move(body)), r);
  if (!e) return "";
  // Checked here for all callers: a refusal has code 400 and carries no trace id.
  EXPECT_EQ(e->errorCode, 400);
  EXPECT_TRUE(e->traceId.empty());
  return e->errorMsg;
}

class ValidatorTest : public testing::Test {
 protected:
  // GoogleTest calls this once before the first test of a suite. BodyRules inherits it and so gets
  // the rules registered as well.
  static void SetUpTestSuite() { SetupCustomValidators(); }
};

// The two lists mark the edges: an optional minus and decimal digits, within the signed 64-bit
// range. 9223372036854775807 passes and one more is refused. An empty value is refused when the
// variable is present, though leaving the variable out is fine.
TEST_F(ValidatorTest, ValidateParamsRefusesIdentifiersThatAreNoIntegers) {
  for (const char* id : {"abc", "+5", "1.5", "", "-", " 1", "1 ", "0x10", "9223372036854775808"}) {
    for (const char* var : {"id", "id2"}) {
      auto e = ValidateParams(WithVar(Params(), var, id));
      ASSERT_TRUE(e) << var << "=" << id;
      EXPECT_EQ(e->errorCode, 400);
      EXPECT_EQ(e->errorMsg, "failed to handle request parameters");
    }
  }
  for (const char* id : {"1", "007", "-5", "0", "-9223372036854775808", "9223372036854775807"}) {
    EXPECT_FALSE(ValidateParams(WithVar(WithVar(Params(), "id", id), "id2", id))) << id;
  }
  // Shows that the conversion is limited to certain variables: aggr may hold any text here.
  EXPECT_FALSE(ValidateParams(WithVar(Params(), "aggr", "not-a-number")));
}

TEST_F(ValidatorTest, ValidateParamsChecksVersionThenMethod) {
  RequestParams p = Params();
  p.vars = {{"apiversion", "v1.0"}};
  auto e = ValidateParams(p);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->errorMsg, "v1.0 does not validate as version");

  p = Params();
  p.apimethod = "PATCH";
  e = ValidateParams(p);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->errorMsg, "PATCH does not validate as method");

  // The method is still PATCH at this point, so both values are bad and the answer shows that the
  // version is looked at first.
  p.vars = {{"apiversion", "2"}};
  e = ValidateParams(p);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->errorMsg, "2 does not validate as version");

  // A well-formed but unsupported version is left to the version check.
  p = Params();
  p.vars = {{"apiversion", "v2"}};
  EXPECT_FALSE(ValidateParams(p));
  // Absent values are empty and not checked.
  p.vars.clear();
  // With vars cleared as well, neither the version nor the method has a value to check.
  p.apimethod.clear();
  EXPECT_FALSE(ValidateParams(p));
}

// Validate has its own id conversion with its own message. It is laxer than that of
// ValidateParams: "+5" passes here and is refused there. Callers that need the strict form can't
// rely on Validate alone.
TEST_F(ValidatorTest, ValidateConvertsTheIdOnItsOwn) {
  auto e = Validate(WithVar(Params(), "id", "abc"), nullptr);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->errorCode, 400);
  EXPECT_EQ(e->errorMsg, "not a valid id");
  EXPECT_EQ(Validate(WithVar(Params(), "id", "99999999999999999999"), nullptr)->errorMsg, "not a valid id");
  EXPECT_FALSE(Validate(WithVar(Params(), "id", "+5"), nullptr));
  EXPECT_FALSE(Validate(WithVar(Params(), "id", "-5"), nullptr));
  // the id is looked at before the body
  EXPECT_EQ(Validate(WithVar(Params("{"), "id", "x"), FindRecord("Account"))->errorMsg, "not a valid id");
  // and the version before the body as well
  RequestParams p = Params("{");
  // Assigning vars drops any id, so the version is the first thing that can fail, ahead of the
  // broken body.
  p.vars = {{"apiversion", "x"}};
  EXPECT_EQ(Validate(p, FindRecord("Account"))->errorMsg, "x does not validate as version");
}

// A null record means that no body is expected. The same empty body is refused as soon as a record
// is passed.
TEST_F(ValidatorTest, WithoutARecordTheBodyIsNotLookedAt) {
  EXPECT_FALSE(Validate(Params("not json at all"), nullptr));
  EXPECT_FALSE(Validate(Params(), nullptr));
}

// Syntax errors, wrong types, trailing data, invalid UTF-8 and numbers out of range share one
// message. The client doesn't learn which it was; the detail goes to the log, as ValidatorLog
// checks.
TEST_F(ValidatorTest, BodiesThatDoNotDecode) {
  for (const char* body : {"", " ", "{", "[]", "\"x\"", "{\"id\":\"1\"}", "{\"id\":1.5}", "{} {}",
                           "{\"name\":\"\xff\"}", "{\"id\":1e400}", "{\"role\":{\"id\":\"x\"}}"}) {
    EXPECT_EQ(BodyMessage("Account", body), "could not handle request") << body;
  }
  // Extreme nesting has to end in an ordinary refusal. A parser that recursed without a limit
  // could exhaust the stack here.
  EXPECT_EQ(BodyMessage("Account", std::string(100000, '[')), "could not handle request");
  // Here the brackets are balanced, so the text is well formed and still has to be refused.
  EXPECT_EQ(BodyMessage("Account", "{\"role\":" + std::string(5000, '[') + std::string(5000, ']') + "}"),
            "could not handle request");
  // An integer of 30 digits doesn't fit 64 bits and fails in decoding, before the positive rule
  // could see it.
  EXPECT_EQ(BodyMessage("Account", R"({"id":123456789012345678901234567890})"), "could not handle request");
}

// Rules are skipped for zero values: "" passes although the field has a name rule, and null counts
// as a record with nothing set. Fields marked as required differ, see the BasicInvalidation table.
TEST_F(ValidatorTest, NullAndEmptyValuesPass) {
  EXPECT_EQ(BodyMessage("Account", "null"), "");
  EXPECT_EQ(BodyMessage("QRLGroup", "{}"), "");
  EXPECT_EQ(BodyMessage("QRLGroup", R"({"name":"","id":0,"gitConfig":{"branch":""}})"), "");
  EXPECT_EQ(BodyMessage("Account", R"({"id":0})"), "");
  EXPECT_EQ(BodyMessage("Account", R"({"bogus":{"id":-1},"name":"x y"})"), "");  // unknown members are ignored
}

// One row: the record name for FindRecord, the body, and the exact answer.
struct BodyCase {
  const char* record;
  std::string body;
  std::string message;  // "" passes
};

// Leaves out the expected message, since a failed EXPECT_EQ prints that anyway.
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.record << " " << c.body; }

// WithParamInterface adds the parameter to an existing fixture. TestWithParam would bring in
// testing::Test a second time, next to the one from ValidatorTest.
class BodyRules : public ValidatorTest, public testing::WithParamInterface<BodyCase> {};

TEST_P(BodyRules, AnswerExactly) {
  const BodyCase& c = GetParam();
  // Compares the whole text, so any change of wording in an answer shows up here.
  EXPECT_EQ(BodyMessage(c.record, c.body), c.message);
}

// Rules with a message of their own answer with this fixed text and don't quote the value. Branch
// and gitSHA share this one.
constexpr const char* kRef = "Must be read as a ref: no leading dash and no .. range.";
constexpr const char* kTagMessage =
    "must start with an alphanumeric character and can only include alphanumerics and characters: -(dash) "
    "_(underscore)";

// Rows are meant to fail in one place, so the message tells which rule was reached, through nested
// records, lists and lists of lists. Numeric enumerations are turned into words first: subdecision
// 7 or -1 becomes "Unknown" and is refused, while 0 and 5 pass. Member names match in any letter
// case, as the NAME row shows. The second RejectRoute row has a good URL, so its refusal must come
// from dnsRespCNAME.
INSTANTIATE_TEST_SUITE_P(
    Records, BodyRules,
    testing::Values(
        BodyCase{"QRLGroup", R"({"name":"my group"})", "my group does not validate as name"},
        BodyCase{"QRLGroup", R"({"NAME":"a b"})", "a b does not validate as name"},
        BodyCase{"QRLGroup", R"({"name":"group-1.eu"})", ""},
        BodyCase{"Account", R"({"id":-1})", "-1 does not validate as positive"},
        BodyCase{"Account", R"({"role":{"id":-2}})", "-2 does not validate as positive"},
        BodyCase{"Role", R"({"name":"a/b"})", "a/b does not validate as name"},
        BodyCase{"TagRoute", R"({"subdecision":7})", "Unknown does not validate as subdecision"},
        BodyCase{"TagRoute", R"({"subdecision":-1})", "Unknown does not validate as subdecision"},
        BodyCase{"TagRoute", R"({"subdecision":5})", ""}, BodyCase{"TagRoute", R"({"subdecision":0})", ""},
        BodyCase{"GeolocationRoute", R"({"geolocationTags":[{"locationType":4},{"locationType":9}]})",
                 "Unknown does not validate as location-type"},
        BodyCase{"GeolocationRoute", R"({"geolocationTags":[{"locationType":0,"geonameId":-3}]})",
                 "-3 does not validate as positive"},
        BodyCase{"Tag", R"({"name":"-edge"})", kTagMessage}, BodyCase{"Tag", R"({"name":"edge-eu_1"})", ""},
        BodyCase{"Domain", R"({"fqdn":"*.example.com"})", ""},
        BodyCase{"Domain", R"({"fqdn":"*.com"})", "*.com does not validate as fqdn-or-wildcard"},
        BodyCase{"Domain", R"({"certificate":{"name":"a b"}})", "a b does not validate as name"},
        BodyCase{"ExternalRoute", R"({"cname":"a..b"})", "a..b does not validate as fqdn"},
        BodyCase{"File", R"({"name":"a"})", "a does not validate as filename"},
        BodyCase{"File", R"({"name":"main.qrl"})", ""},
        BodyCase{"RejectRoute", R"({"httpRespURL":"not a url"})", "not a url does not validate as url"},
        BodyCase{"RejectRoute", R"({"httpRespURL":"https://example.com/blocked","dnsRespCNAME":"x_y"})",
                 "x_y does not validate as fqdn"},
        BodyCase{"ACMEAccount", R"({"dirUrl":"acme"})", "acme does not validate as url"},
        BodyCase{"ReqAcmeDirectoryURL", R"({"dirUrl":"https://acme.example/directory"})", ""},
        BodyCase{"CIDRRoute", R"({"cidrTags":[{"cidr":"10.0.0.0/33"}]})", "10.0.0.0/33 does not validate as cidr"},
        BodyCase{"CIDRRoute", R"({"domainMaps":[{"fqdn":"ok.example","cidr":"::1"}]})",
                 "::1 does not validate as cidr"},
        BodyCase{"CIDRRoute", R"({"cidrTags":[{"tag":{"name":"_x"}}]})", kTagMessage},
        BodyCase{"RegExpRoute", R"({"regExpTags":[{"regExp":"(a"}]})", "(a does not validate as regexp"},
        BodyCase{"ASNRoute", R"({"asnTags":[{"asn":-5}]})", "-5 does not validate as positive"},
        BodyCase{"ASNRoute", R"({"asnTags":[{"weight":-1}]})", "-1 does not validate as positive"},
        BodyCase{"QRLGroup", R"({"gitConfig":{"branch":"-x"}})", kRef},
        BodyCase{"QRLGroup", R"({"gitConfig":{"branch":"a..b"}})", kRef},
        BodyCase{"QRLGroup", R"({"gitConfig":{"dir":"a/../b"}})",
                 "Must be a path inside the repository without .. or .git."},
        BodyCase{"QRLGroup", R"({"gitConfig":{"mainQRL":".git/config"}})",
                 "Must be a path inside the repository without .. or .git."},
        BodyCase{"QRLGroup", R"({"gitConfig":{"exclude":"(a"}})",
                 "Must be a comma-separated list of at most 200 valid regular expressions."},
        BodyCase{"QRLGroup", R"({"tagSets":[[{"name":"ok"}],[{"name":"-"}]]})", kTagMessage},
        BodyCase{"QRLGroup", R"({"routingRules":{"externalRoutes":[{"cname":"-a"}]}})", "-a does not validate as fqdn"},
        BodyCase{"Invalidation", R"({"tags":[[{"name":"#"}]]})", kTagMessage},
        BodyCase{"Invalidation", R"({"qrlGroup":{"domains":[{"fqdn":"a..b"}]}})",
                 "a..b does not validate as fqdn-or-wildcard"},
        BodyCase{"Invalidation", R"({"monitoredAgents":[{"agent":{"id":-4}}]})", "-4 does not validate as positive"},
        BodyCase{"CertificateTLS", R"({"extended":{"linkedRouters":[{"staticTags":[{"name":"-"}]}]}})", kTagMessage},
        BodyCase{"CertificateTLS", R"({"extended":{"possibleAgents":[{"certificate":{"id":-9}}]}})",
                 "-9 does not validate as positive"},
        BodyCase{"Org", R"({"accounts":[{"role":{"name":"a b"}}]})", "a b does not validate as name"},
        BodyCase{"Perm", R"({"org":{"idp":{"id":-1}}})", "-1 does not validate as positive"},
        BodyCase{"SharedToken", R"({"sharedOrgs":[{"name":"x y"}]})", "x y does not validate as name"},
        BodyCase{"ConfigSet", R"({"tags":[{"name":"*"}]})", kTagMessage},
        BodyCase{"RollingUpgrade", R"({"gitSHA":"--force"})", kRef},
        BodyCase{"RoutingPlugin", R"({"name":"p 1"})", "p 1 does not validate as name"},
        BodyCase{"PluginGRPC", R"({"id":-1})", ""},  // no rule on its id
        // records validated only by decoding
        BodyCase{"SelectOrgRequest", R"({"orgId":-1})", ""}, BodyCase{"MFACodeRequest", R"({"code":"a b"})", ""},
        BodyCase{"GitRepo", R"({"name":"a b","url":"x"})", ""},
        BodyCase{"RouterTrace", R"({"subdecision":"anything"})", ""}));

// Missing members are reported one at a time, in the order domain, method, path. Unlike for
// Account, null is refused here, since it leaves the required domain unset. The row with "a..b"
// supplies all three, so the refusal comes from the fqdn rule.
INSTANTIATE_TEST_SUITE_P(
    BasicInvalidation, BodyRules,
    testing::Values(
        BodyCase{"BasicInvalidationRequest", "null", "domain is required"},
        BodyCase{"BasicInvalidationRequest", "{}", "domain is required"},
        BodyCase{"BasicInvalidationRequest", R"({"domain":"example.com"})", "method is required"},
        BodyCase{"BasicInvalidationRequest", R"({"domain":"example.com","method":"ban"})", "path is required"},
        BodyCase{"BasicInvalidationRequest", R"({"domain":"a..b","method":"ban","path":"/"})",
                 "a..b does not validate as fqdn"},
        BodyCase{"BasicInvalidationRequest", R"({"domain":"example.com","method":"ban","path":"/","retries":-1})",
                 "-1 does not validate as positive"},
        BodyCase{"BasicInvalidationRequest",
                 R"({"domain":"example.com","method":"ban","path":"/","retries":2,"attemptTTL":"2s"})", ""}));

// A member repeated in another letter case is read again into the same
// field: a null leaves what the first one set, and records merge.
INSTANTIATE_TEST_SUITE_P(
    RepeatedMembers, BodyRules,
    testing::Values(BodyCase{"QRLGroup", R"({"name":"a b","NAME":null})", "a b does not validate as name"},
                    BodyCase{"QRLGroup", R"({"name":"a b","Name":"ok"})", ""},
                    BodyCase{"Account", R"({"role":{"id":-1},"ROLE":{"name":"ok"}})",
                             "-1 does not validate as positive"},
                    BodyCase{"Account", R"({"role":{"id":-1},"ROLE":{"id":1}})", ""},
                    BodyCase{"QRLGroup", R"({"domains":[{"fqdn":"-"}],"DOMAINS":null})", ""},
                    BodyCase{"QRLGroup", R"({"domains":[{"fqdn":"ok.example"}],"Domains":[{"fqdn":"-"}]})",
                             "- does not validate as fqdn-or-wildcard"}));

// The last argument of Validate says that the body is a list of records. Such a body must have the
// right shape and types, but its values aren't held against the rules.
TEST_F(ValidatorTest, ListBodiesDecodeButAreNotRuleChecked) {
  const RecordSchema* config = FindRecord("Config");
  EXPECT_FALSE(Validate(Params(R"([{"id":1,"flag":"a"}])"), config, true));
  EXPECT_FALSE(Validate(Params("null"), config, true));
  EXPECT_FALSE(Validate(Params(R"([{"id":-1}])"), FindRecord("Tag"), true));  // would fail as a record
  EXPECT_EQ(Validate(Params(R"([{"id":"1"}])"), config, true)->errorMsg, "could not handle request");
  // A single object isn't taken for a list of one.
  EXPECT_EQ(Validate(Params(R"({"id":1})"), config, true)->errorMsg, "could not handle request");
  EXPECT_EQ(Validate(Params(""), config, true)->errorMsg, "could not handle request");
}

// validateDeploy takes no record from the caller. An entirely empty body passes, unlike in
// Validate with a record, but a single space counts as a body and fails to decode.
TEST_F(ValidatorTest, DeployBody) {
  EXPECT_FALSE(validateDeploy(Params()));
  EXPECT_FALSE(validateDeploy(Params(R"({"gitSHA":"main"})")));
  EXPECT_FALSE(validateDeploy(Params(R"({"gitsha":"4f2a9c1"})")));
  EXPECT_FALSE(validateDeploy(Params("null")));
  EXPECT_EQ(validateDeploy(Params(R"({"gitSHA":"-main"})"))->errorMsg, kRef);
  EXPECT_EQ(validateDeploy(Params(R"({"gitSHA":5})"))->errorMsg, "could not handle request");
  EXPECT_EQ(validateDeploy(Params(" "))->errorMsg, "could not handle request");
}

TEST_F(ValidatorTest, ManyFailuresReportTheFirstAndCountAll) {
  std::string body = R"({"tags":[)";
  // The first item goes without a comma, giving 50000 tags that break the same rule.
  for (int i = 0; i < 50000; ++i) body += i ? R"(,{"name":"-"})" : R"({"name":"-"})";
  body += "]}";
  EXPECT_EQ(BodyMessage("ConfigSet", body), kTagMessage);

  // Goes below Validate, whose answer holds just the first message, to see the total and the
  // stored failures.
  const RuleCheck check = CheckRecord(*json::Parse(body), *FindRecord("ConfigSet"));
  // count runs on after the list of failures is full, so the two numbers differ on purpose: memory
  // stays bounded while the total stays exact.
  EXPECT_EQ(check.count, 50000u);
  // ASSERT, because the lines below index into the list.
  ASSERT_EQ(check.failures.size(), RuleCheck::kMaxReported);
  EXPECT_EQ(check.failures[0].field, "tags[0].name");
  EXPECT_EQ(check.failures[1].field, "tags[1].name");
}

// Failures don't follow the order of the body: name comes last in the text and is reported second.
// Paths join members with dots and list positions with brackets. The empty first list in tagSets
// yields no failure but keeps its place, so the bad tag is at [1][0].
TEST_F(ValidatorTest, FailurePathsNameTheFields) {
  const auto check =
      CheckRecord(*json::Parse(R"({"id":-1,"gitConfig":{"branch":"-"},"tagSets":[[],[{"name":"-"}]],"name":"a b"})"),
                  *FindRecord("QRLGroup"));
  // Must hold before failures[3] is read.
  ASSERT_EQ(check.count, 4u);
  EXPECT_EQ(check.failures[0].field, "id");
  EXPECT_EQ(check.failures[1].field, "name");
  EXPECT_EQ(check.failures[2].field, "gitConfig.branch");
  EXPECT_EQ(check.failures[3].field, "tagSets[1][0].name");
}

TEST_F(ValidatorTest, DeepCycleOfRecordsIsCheckedToTheBottom) {
  // certificate -> extended -> linkedAgents -> agent -> certificate ...,
  // close to the parser's depth limit, with the one bad id at the bottom.
  std::string body;
  // One turn opens four levels: the certificate, extended, the list and the agent. 240 turns and
  // the innermost object make 961 levels, which must still decode, whereas 5000 are refused in
  // BodiesThatDoNotDecode. More levels per turn would call for fewer turns.
  const int turns = 240;
  for (int i = 0; i < turns; ++i) body += R"({"extended":{"linkedAgents":[{"certificate":)";
  body += R"({"id":-7})";
  for (int i = 0; i < turns; ++i) body += "}]}}";
  EXPECT_EQ(BodyMessage("CertificateTLS", body), "-7 does not validate as positive");
}

// The one member known to the record comes after 200000 unknown ones. Its failure can be reported
// only if all of them are passed over without an error and without stopping early.
TEST_F(ValidatorTest, HugeObjectOfUnknownMembersPasses) {
  std::string body = "{";
  for (int i = 0; i < 200000; ++i) {
    if (i) body += ',';
    body += "\"m" + std::to_string(i) + "\":" + std::to_string(i);
  }
  body += ",\"name\":\"x y\"}";
  EXPECT_EQ(BodyMessage("QRLGroup", body), "x y does not validate as name");
}

// Patterns are compiled on the I/O thread that validates the body: one
// request may compile only so much, and a body beyond that is refused as a
// whole while real configurations, even large ones, pass.
TEST_F(ValidatorTest, RegularExpressionsAreBoundedPerRequest) {
  // The pattern is pasted into JSON as it stands, so a backslash must arrive doubled. The raw
  // string \\. below is \. once the JSON is decoded.
  auto tags = [](int n, const std::string& pattern) {
    std::string body = R"({"regExpTags":[)";
    for (int i = 0; i < n; ++i) body += (i ? "," : "") + std::string(R"({"regExp":")") + pattern + R"("})";
    return body + "]}";
  };
  // 500 routes of a realistic shape, and a full exclusion list.
  EXPECT_EQ(BodyMessage("RegExpRoute", tags(500, R"(^/img/[a-z0-9_-]+\\.(png|jpe?g|gif|webp)$)")), "");
  std::string exclude;
  // Exactly 200 patterns, the most a list may have. The text is 200 * 15 characters plus 490
  // digits and 199 commas, 3689 in all, and so stays below the 4096 that the regexps table allows.
  for (int i = 0; i < 200; ++i) exclude += (i ? "," : "") + std::string(R"(^vendor/[a-z]+/)") + std::to_string(i);
  EXPECT_EQ(BodyMessage("QRLGroup", R"({"gitConfig":{"exclude":")" + exclude + R"("}})"), "");

  // A few bytes that compile to thousands of instructions each.
  EXPECT_EQ(BodyMessage("RegExpRoute", tags(100, R"(\\pL{13})")), kPatternsOverBudget);
  // More pattern text than a request may have compiled, in one pattern or many.
  EXPECT_EQ(BodyMessage("RegExpRoute", tags(1, std::string(PatternBudget::kMaxText + 1, 'a'))), kPatternsOverBudget);
  // 2000 * 200 is 400000 characters in total, though a single pattern is short. Repeating the same
  // pattern doesn't make it free; its text is charged again each time.
  EXPECT_EQ(BodyMessage("RegExpRoute", tags(2000, std::string(200, 'a'))), kPatternsOverBudget);
  // An invalid pattern within the budget is still named as such.
  EXPECT_EQ(BodyMessage("RegExpRoute", tags(3, "(a")), "(a does not validate as regexp");
}

// A budget takes effect by being constructed and is then spent by calls to Compiles. Once exceeded
// it stays so and refuses even the cheapest pattern.
TEST(PatternBudget, StopsCompilingOnceSpent) {
  PatternBudget budget;
  EXPECT_EQ(PatternBudget::Current(), &budget);
  int compiled = 0;
  // The bound of 100 ends the loop if the budget never runs out, so the test fails instead of
  // hanging.
  while (!budget.Exceeded() && compiled < 100) {
    const bool compiles = budget.Compiles("\\pL{13}");
    // The call that overspends is itself refused, so false is returned and Exceeded becomes true
    // in the same step.
    EXPECT_EQ(compiles, !budget.Exceeded());
    ++compiled;
  }
  EXPECT_TRUE(budget.Exceeded());
  // Counts the refused call too, which leaves at most five successful compiles of this pattern.
  EXPECT_LE(compiled, 6);
  EXPECT_FALSE(budget.Compiles("a"));  // spent is spent
  {
    PatternBudget inner;  // a nested budget is a fresh one, and the outer one returns after it
    EXPECT_TRUE(inner.Compiles("a"));
    EXPECT_EQ(PatternBudget::Current(), &inner);
  }
  // The destructor of inner has put the outer budget back. This needs budgets to end in the
  // reverse order of their creation, as local variables do.
  EXPECT_EQ(PatternBudget::Current(), &budget);
}

// Without a budget in scope, one rule call has its own: a list of heavy
// patterns is refused after a few compiles, and the next call starts afresh.
TEST(PatternBudget, EachRuleCallHasOneWithoutAScope) {
  // Precondition: a budget still in scope would be charged instead, and the calls below wouldn't
  // start afresh.
  ASSERT_EQ(PatternBudget::Current(), nullptr);
  std::string heavy;
  // 150 patterns of 7 characters plus 149 commas make 1199 characters. That is within both limits
  // of the regexps rule, so the refusal must come from the cost of compiling.
  for (int i = 0; i < 150; ++i) heavy += (i ? "," : "") + std::string("\\pL{13}");
  EXPECT_EQ(ApplyRule("regexps", heavy), false);
  EXPECT_EQ(ApplyRule("regexp", "\\pL{13}"), true);
  EXPECT_EQ(ApplyRule("regexp", "\\pL{100}"), false);  // beyond the per-pattern memory
  // The budget of a single call is gone when ApplyRule returns and isn't left behind as the
  // current one.
  EXPECT_EQ(PatternBudget::Current(), nullptr);
}

// A rule list is separated by commas, and "~" gives the rule before it a message of its own, up to
// the next comma. No value returned means that the field passes. In "positive~no,int" the text
// "no" belongs to positive and int stays a rule.
TEST(CheckRules, RequiredAndCustomMessages) {
  SetupCustomValidators();
  EXPECT_EQ(CheckRules("required", "", true), "non zero value required");
  EXPECT_EQ(CheckRules("required~say so", "", true), "say so");
  EXPECT_EQ(CheckRules("required,fqdn", "a..b", false), "a..b does not validate as fqdn");
  // required takes effect wherever it stands in the list: an empty value skips fqdn and is still
  // reported as missing.
  EXPECT_EQ(CheckRules("fqdn,required", "", true), "non zero value required");
  EXPECT_EQ(CheckRules("fqdn", "", true), std::nullopt);
  EXPECT_EQ(CheckRules("int,positive", "-1", false), "-1 does not validate as positive");
  EXPECT_EQ(CheckRules("positive~no,int", "-1", false), "no");
  // An unknown rule name is reported as a failure of the field, so a typing error in a schema
  // doesn't turn a check off unnoticed.
  EXPECT_EQ(CheckRules("nosuchrule", "x", false),
            "The following validator is invalid or can't be applied to the field: \"nosuchrule\"");
}

TEST(ValidatorLog, RefusalsAreLoggedAsWarnings) {
  SetupCustomValidators();
  // mkstemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char path[] = "/tmp/ds_validator_logXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  log::testing::Reset(fd);
  log::InitNewLogger(fd, log::kInfo);

  // The returned errors are ignored, as only the log matters here. The four refusals come from
  // different steps: decoding, a record rule, the method rule and the id conversion.
  Validate(Params("{"), FindRecord("Account"));
  Validate(Params(R"({"name":"a b"})"), FindRecord("Role"));
  RequestParams p = Params();
  p.apimethod = "PATCH";
  ValidateParams(p);
  ValidateParams(WithVar(Params(), "id", "abc"));
  // Must come before the file is read, or lines still waiting in the logger could be missing from
  // it.
  log::testing::Flush();

  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // The logger is reset before the descriptor is closed, since a closed number can be reused by
  // the next file opened. The text has been copied by now, so the file can go before the checks
  // run and isn't left behind when one fails.
  log::testing::Reset();
  close(fd);
  std::remove(path);

  const std::string out = text.str();
  // The log holds the reason that the client isn't told; the answer to the same body is just
  // "could not handle request".
  EXPECT_NE(out.find("failed to marshal to struct: unexpected end of JSON input"), std::string::npos) << out;
  EXPECT_NE(out.find("failed to validate given model: map[name:a b does not validate as name], name: a b does not "
                     "validate as name"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("failed to validate request model: map[apiMethod:PATCH does not validate as method]"),
            std::string::npos)
      << out;
  // Here as well the log quotes the offending value, while the answer speaks of request parameters
  // in general.
  EXPECT_NE(out.find("failed to unmarshal cvars to request: json: invalid use of ,string struct tag, trying to "
                     "unmarshal \"abc\" into int64"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace apigw::ds
