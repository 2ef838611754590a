/*
 * Runs JSON bodies through the record decoder and checks which values each kind of record member
 * takes and which it refuses. Each table row passes through one helper that finds the record
 * description by name, parses the text and decodes the value against the description, and the row
 * compares only success or failure. The suites group rows by member kind and all feed the same
 * parameterized test. Separate tests then cover what a yes or no cannot show: lists of records,
 * error texts, deep nesting and the lookup of a field by name.
 */
#include "ds/body_decode.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/parse.hpp"

namespace apigw::ds {
namespace {

struct Case {
  // Name of the record description, matched exactly by FindRecord.
  std::string record;
  // Raw JSON text rather than always an object, so a row can also hold a bare null, 5 or [].
  std::string body;
  // The verdict on the whole chain in Decode. An unknown record name or text that is not JSON also
  // counts as not decoding, so a false row says something about the member only when both are
  // right.
  bool decodes;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Case. It makes a failing row show its record and body instead of the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.record << " " << c.body; }

// Turns each of the three steps that can fail into the same kind of result, so callers see one
// error whether the name, the syntax or a member was at fault.
Result<> Decode(const std::string& record, const std::string& body) {
  const RecordSchema* r = FindRecord(record);
  // An unknown name becomes an error that says so, and the null pointer is never dereferenced
  // below.
  if (r == nullptr) return Fail("no record " + record);
  auto v = json::Parse(body);
  // The parse result holds a value of another type, so its error is wrapped anew to fit this
  // return type.
  if (!v) return Fail(v.error());
  return DecodeRecord(*v, *r);
}

// Has no state of its own; it only ties the Case parameter to the suites below.
class DecodeTable : public testing::TestWithParam<Case> {};

TEST_P(DecodeTable, DecodesOrNot) {
  const Case& c = GetParam();
  const auto r = Decode(c.record, c.body);
  // The error may be read only when there is no value, hence the choice inside the message. A row
  // that decodes against expectation prints "decoded", and one that fails prints the decoder's
  // reason.
  EXPECT_EQ(r.has_value(), c.decodes) << (r ? std::string("decoded") : r.error().Message());
}

// The limits are those of a signed 64-bit integer: 9223372036854775807 passes and one more is
// refused. The notation counts as well as the value, so 1.0 and 1e2 fail although both are whole
// numbers. Null passes, but text, booleans and lists are not converted.
INSTANTIATE_TEST_SUITE_P(
    Integer, DecodeTable,
    testing::Values(Case{"Account", R"({"id":1})", true}, Case{"Account", R"({"id":-0})", true},
                    Case{"Account", R"({"id":null})", true}, Case{"Account", R"({"id":-9223372036854775808})", true},
                    Case{"Account", R"({"id":9223372036854775807})", true},
                    Case{"Account", R"({"id":9223372036854775808})", false}, Case{"Account", R"({"id":1.5})", false},
                    Case{"Account", R"({"id":1.0})", false}, Case{"Account", R"({"id":1e2})", false},
                    Case{"Account", R"({"id":"1"})", false}, Case{"Account", R"({"id":true})", false},
                    Case{"Account", R"({"id":[1]})", false}));

// "accessLevel" of an agent nested in a certificate's extended information.
std::string AgentAccessLevel(const std::string& v) {
  // The value is pasted in without quotes, so "256" yields
  // {"extended":{"linkedAgents":[{"accessLevel":256}]}} with a number. The member sits below two
  // objects and a list, so a refusal has to travel up through all of them to fail the body.
  return R"({"extended":{"linkedAgents":[{"accessLevel":)" + v + "}]}}";
}

// Takes both ends of the range 0 to 255 and the first value beyond each, so a value that wrapped
// around, such as 256 to 0, would show up as an unexpected success.
INSTANTIATE_TEST_SUITE_P(Byte, DecodeTable,
                         testing::Values(Case{"CertificateTLS", AgentAccessLevel("0"), true},
                                         Case{"CertificateTLS", AgentAccessLevel("255"), true},
                                         Case{"CertificateTLS", AgentAccessLevel("256"), false},
                                         Case{"CertificateTLS", AgentAccessLevel("-1"), false},
                                         Case{"CertificateTLS", AgentAccessLevel("2.5"), false}));

// Floating-point members take whole numbers such as -3 and large ones such as 1e300, but not
// numbers in quotes. Booleans take neither 1 nor "true". The attributes member takes JSON of any
// shape, so both a nested object and a plain string pass.
INSTANTIATE_TEST_SUITE_P(ScalarsAndAny, DecodeTable,
                         testing::Values(Case{"RouterTrace", R"({"clientGeoLat":1.5,"clientGeoLon":-3})", true},
                                         Case{"RouterTrace", R"({"clientGeoLat":1e300})", true},
                                         Case{"RouterTrace", R"({"clientGeoLat":"1.5"})", false},
                                         Case{"RouterTrace", R"({"path":5})", false},
                                         Case{"RouterTrace", R"({"path":null})", true},
                                         Case{"QRLGroup", R"({"root":true,"trackLatest":null})", true},
                                         Case{"QRLGroup", R"({"root":1})", false},
                                         Case{"QRLGroup", R"({"root":"true"})", false},
                                         Case{"Account", R"({"attributes":{"a":[1,{"b":null}]}})", true},
                                         Case{"Account", R"({"attributes":"x"})", true}));

// The format is strict RFC 3339 with a real calendar: 29 February passes in 2024 and fails in
// 2023, and 31 April fails. Hour 24, second 60 and an offset of 24:00 are each one past the limit.
// The offset is mandatory, a decimal point needs digits after it, T and Z must be capitals, and a
// number is not read as a timestamp.
INSTANTIATE_TEST_SUITE_P(DateTime, DecodeTable,
                         testing::Values(Case{"QRLGroup", R"({"createdAt":"2024-02-29T10:00:00Z"})", true},
                                         Case{"QRLGroup", R"({"createdAt":"2024-01-01T10:00:00.123456789+02:00"})",
                                              true},
                                         Case{"QRLGroup", R"({"createdAt":"2024-01-01T23:59:59-23:59"})", true},
                                         Case{"QRLGroup", R"({"createdAt":null})", true},
                                         Case{"QRLGroup", R"({"createdAt":"2024-01-01"})", false},
                                         Case{"QRLGroup", R"({"createdAt":"2023-02-29T10:00:00Z"})", false},
                                         Case{"QRLGroup", R"({"createdAt":"2024-04-31T10:00:00Z"})", false},
                                         Case{"QRLGroup", R"({"createdAt":"2024-01-01T24:00:00Z"})", false},
                                         Case{"QRLGroup", R"({"createdAt":"2024-01-01T10:00:60Z"})", false},
                                         Case{"QRLGroup", R"({"createdAt":"2024-01-01T10:00:00"})", false},
                                         Case{"QRLGroup", R"({"createdAt":"2024-01-01T10:00:00.Z"})", false},
                                         Case{"QRLGroup", R"({"createdAt":"2024-01-01T10:00:00+24:00"})", false},
                                         Case{"QRLGroup", R"({"createdAt":"2024-01-01 10:00:00Z"})", false},
                                         Case{"QRLGroup", R"({"createdAt":"2024-01-01t10:00:00z"})", false},
                                         Case{"QRLGroup", R"({"createdAt":1704103200})", false}));

// A duration is either text with units or a number. Text without a unit fails, as "30" does,
// except for "0". Numbers may be negative or have a fraction, as 1.9 does, but 1e30 and
// 18446744073709551615 exceed a signed 64-bit count. Null is refused here, unlike for the other
// member kinds in these tables, and the last row shows that this also holds when the member name
// differs in case.
INSTANTIATE_TEST_SUITE_P(
    Duration, DecodeTable,
    testing::Values(
        Case{"Invalidation", R"({"executeTTL":"30s"})", true},
        Case{"Invalidation", R"({"executeTTL":30000000000})", true},
        Case{"Invalidation", R"({"executeTTL":"1h30m"})", true},
        Case{"Invalidation", R"({"executeTTL":"-1.5h"})", true}, Case{"Invalidation", R"({"executeTTL":"0"})", true},
        Case{"Invalidation", R"({"executeTTL":1.9})", true}, Case{"Invalidation", R"({"executeTTL":-5})", true},
        Case{"Invalidation", R"({"executeTTL":null})", false}, Case{"Invalidation", R"({"executeTTL":true})", false},
        Case{"Invalidation", R"({"executeTTL":"1x"})", false}, Case{"Invalidation", R"({"executeTTL":"30"})", false},
        Case{"Invalidation", R"({"executeTTL":[]})", false}, Case{"Invalidation", R"({"executeTTL":1e30})", false},
        Case{"Invalidation", R"({"executeTTL":18446744073709551615})", false},
        // a duration inside the members of HealthCheck
        Case{"ExternalRoute", R"({"healthCheckInterval":"5s","healthCheckTimeout":1000})", true},
        Case{"ExternalRoute", R"({"HEALTHCHECKINTERVAL":null})", false}));

// These members take a plain integer only, so "1m" and 1.5 fail where a duration member accepts
// such forms, while null passes where a duration refuses it. The last row is refused rather than
// ignored because compiletimeout still matches CompileTimeout.
INSTANTIATE_TEST_SUITE_P(Nanoseconds, DecodeTable,
                         testing::Values(Case{"RollingUpgrade", R"({"interval":60000000000})", true},
                                         Case{"RollingUpgrade", R"({"interval":null})", true},
                                         Case{"RollingUpgrade", R"({"interval":"1m"})", false},
                                         Case{"RollingUpgrade", R"({"interval":1.5})", false},
                                         Case{"QRLGroup", R"({"CompileTimeout":5})", true},
                                         Case{"QRLGroup", R"({"compiletimeout":"5s"})", false}));

// The container has to be of the right sort and each element is checked by the element's own type.
// Null may stand for a list or for one of its elements. The nesting depth counts too: tagSets is a
// list of lists, so [[{"name":"a"}],[],null] passes while [{"name":"a"}] fails one level too
// early. The components member takes elements of any kind.
INSTANTIATE_TEST_SUITE_P(ListsAndObjects, DecodeTable,
                         testing::Values(Case{"Role", R"({"accessRights":[{"read":true}]})", true},
                                         Case{"Role", R"({"accessRights":[]})", true},
                                         Case{"Role", R"({"accessRights":null})", true},
                                         Case{"Role", R"({"accessRights":[null]})", true},
                                         Case{"Role", R"({"accessRights":{}})", false},
                                         Case{"Role", R"({"accessRights":[1]})", false},
                                         Case{"Role", R"({"accessRights":[{"read":"yes"}]})", false},
                                         Case{"RoutingRules", R"({"headers":{"a":"b"},"lookupOrder":["x"]})", true},
                                         Case{"RoutingRules", R"({"headers":{"a":1}})", false},
                                         Case{"RoutingRules", R"({"headers":["a"]})", false},
                                         Case{"RoutingRules", R"({"lookupOrder":[1]})", false},
                                         Case{"QRLGroup", R"({"tagSets":[[{"name":"a"}],[],null]})", true},
                                         Case{"QRLGroup", R"({"tagSets":[[1]]})", false},
                                         Case{"QRLGroup", R"({"tagSets":[{"name":"a"}]})", false},
                                         Case{"Invalidation", R"({"objectsInvalidated":{"a":1}})", true},
                                         Case{"Invalidation", R"({"objectsInvalidated":{"a":1.5}})", false},
                                         Case{"ConfigSet", R"({"components":[1,"a",{},null]})", true}));

// JSON keys are text, so each key must read as an integer from end to end. One sign and leading
// zeros are fine, as in "+3" and "007"; an empty key, a space, a second sign, a fraction or a
// number beyond 64 bits is not. The last row has a good key and fails on its value.
INSTANTIATE_TEST_SUITE_P(
    IntegerKeys, DecodeTable,
    testing::Values(Case{"Invalidation", R"({"monitoringReasons":{"1":"x","-2":"y","+3":"z","007":"w"}})", true},
                    Case{"Invalidation", R"({"monitoringReasons":{"a":"x"}})", false},
                    Case{"Invalidation", R"({"monitoringReasons":{"1.5":"x"}})", false},
                    Case{"Invalidation", R"({"monitoringReasons":{"":"x"}})", false},
                    Case{"Invalidation", R"({"monitoringReasons":{"+-1":"x"}})", false},
                    Case{"Invalidation", R"({"monitoringReasons":{" 1":"x"}})", false},
                    Case{"Invalidation", R"({"monitoringReasons":{"99999999999999999999":"x"}})", false},
                    Case{"Invalidation", R"({"monitoringReasons":{"1":2}})", false}));

// A whole body of null decodes like an empty object, while a list, text or number does not.
// Unknown members are skipped whatever they hold. That is why the row with a healthCheck object
// passes despite the bad status inside: healthCheck is not a member name, so nothing below it is
// looked at.
INSTANTIATE_TEST_SUITE_P(
    Records, DecodeTable,
    testing::Values(Case{"Account", R"({"role":{"id":1,"name":"r"}})", true}, Case{"Account", R"({"role":null})", true},
                    Case{"Account", R"({"role":{"id":"x"}})", false}, Case{"Account", R"({"role":5})", false},
                    Case{"Account", R"({"role":[]})", false},
                    // members match without regard to case; each one that matches must decode
                    Case{"Account", R"({"ID":"x"})", false}, Case{"Account", R"({"id":"x","ID":1})", false},
                    Case{"Account", R"({"Id":1,"iD":2})", true},
                    Case{"Account", R"({"unknown":[1,{}],"Name":"n"})", true}, Case{"Account", "null", true},
                    Case{"Account", "{}", true}, Case{"Account", "[]", false}, Case{"Account", R"("x")", false},
                    Case{"Account", "5", false},
                    // the HealthCheck members stand in the route itself
                    Case{"ExternalRoute", R"({"healthCheckStatus":200,"healthCheckHeaders":{"a":"b"}})", true},
                    Case{"ExternalRoute", R"({"healthCheckStatus":"200"})", false},
                    Case{"ExternalRoute", R"({"healthCheck":{"healthCheckStatus":"x"}})", true},
                    Case{"RoutingRules", R"({"healthCheckVerifyTLS":"yes"})", false}));

// The type number decides which description the details are held against, so the same
// {"certificate":5} fails under type 1, which knows that member, and passes under type 2, which
// does not. Under type 4 or without a type the details are not checked at all. The surrounding
// locationDetails must still be an object.
INSTANTIATE_TEST_SUITE_P(
    CertificateLocationDetails, DecodeTable,
    testing::Values(
        Case{
            "CertificateTLS",
            R"({"locationType":1,"locationDetails":{"details":{"certificate":"PEM","privateKey":"K","separatePrivateKey":true}}})",
            true},
        Case{"CertificateTLS", R"({"locationType":1,"locationDetails":{"details":{"certificate":5}}})", false},
        Case{"CertificateTLS", R"({"locationType":1,"locationDetails":{"details":"x"}})", false},
        Case{"CertificateTLS", R"({"locationType":1,"locationDetails":{"details":null}})", true},
        Case{"CertificateTLS", R"({"locationType":2,"locationDetails":{"details":{"certificatePath":5}}})", false},
        Case{"CertificateTLS", R"({"locationType":2,"locationDetails":{"details":{"certificate":5}}})", true},
        Case{"CertificateTLS", R"({"locationType":3,"locationDetails":{"details":{"separatePrivateKey":"no"}}})",
             false},
        Case{"CertificateTLS", R"({"locationType":4,"locationDetails":{"details":{"certificate":5}}})", true},
        Case{"CertificateTLS", R"({"locationDetails":{"details":"anything"}})", true},
        // the type counts wherever it stands
        Case{"CertificateTLS", R"({"locationDetails":{"DETAILS":{"privateKeyPath":[]}},"LocationType":2})", false},
        Case{"CertificateTLS", R"({"locationType":2,"locationDetails":"x"})", false},
        Case{"CertificateTLS", R"({"locationType":"1"})", false},
        // a certificate nested in a domain is read the same way
        Case{"Domain", R"({"certificate":{"locationType":1,"locationDetails":{"details":{"privateKey":1}}}})", false}));

TEST(Decode, ListOfRecords) {
  const RecordSchema& config = *FindRecord("Config");
  // The parse result is dereferenced at once, so each body used here must be valid JSON. Only the
  // yes or no leaves the lambda, as the parsed value is gone after this line.
  auto decode = [&](const char* body) { return DecodeList(*json::Parse(body), config).has_value(); };
  EXPECT_TRUE(decode(R"([{"id":1,"flag":"x"},{"override":"y"}])"));
  EXPECT_TRUE(decode("[]"));
  EXPECT_TRUE(decode("null"));
  // A single record is not taken as a list of one.
  EXPECT_FALSE(decode(R"({"id":1})"));
  // One bad member in one element fails the whole list.
  EXPECT_FALSE(decode(R"([{"id":"1"}])"));
  EXPECT_FALSE(decode("[1]"));
}

TEST(Decode, ErrorsNameTheMember) {
  auto r = Decode("Account", R"({"role":{"id":"x"}})");
  ASSERT_FALSE(r);
  // The message gives the JSON kind found, the path from the body's root with dots between the
  // levels, and the expected type.
  EXPECT_EQ(r.error().Message(), "json: cannot unmarshal string into field role.id of type int64");

  // Duration errors have a wording of their own that quotes the offending value and leaves out the
  // member name. Null is written as <nil>.
  r = Decode("Invalidation", R"({"executeTTL":null})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "invalid duration <nil>");
  r = Decode("Invalidation", R"({"executeTTL":true})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "invalid duration true");
  r = Decode("Invalidation", R"({"executeTTL":"1x"})");
  ASSERT_FALSE(r);
  // Only the offending text is looked for, so the rest of the wording is free to change.
  EXPECT_NE(r.error().Message().find("1x"), std::string::npos) << r.error().Message();
}

TEST(Decode, DeepCycleOfNestedRecordsWithinTheDepthLimit) {
  // certificate -> extended -> linkedAgents -> agent -> certificate ...: four
  // JSON levels per turn, 240 turns stay under the parser's depth limit.
  std::string body;
  // With four levels a turn this makes 960 levels, and the innermost {} adds one more. A lower
  // parser limit or a longer turn needs a smaller number here.
  const int turns = 240;
  for (int i = 0; i < turns; ++i) body += R"({"extended":{"linkedAgents":[{"certificate":)";
  body += "{}";
  // Closes agent, list, extended and certificate, the reverse of the order in which a turn opens
  // them.
  for (int i = 0; i < turns; ++i) body += "}]}}";
  auto v = json::Parse(body);
  // Checked apart from the decoding, so that hitting the parser's limit is not mistaken for a
  // decoder failure.
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_TRUE(DecodeRecord(*v, *FindRecord("CertificateTLS")));
}

// Members of an embedded record are found as if they were the route's own, whatever their case,
// and the field returned keeps the spelling of its description.
TEST(Decode, FieldForLooksThroughEmbeddedRecords) {
  const RecordSchema& route = *FindRecord("ExternalRoute");
  ASSERT_NE(FieldFor(route, "HealthCheckPath"), nullptr);
  EXPECT_EQ(FieldFor(route, "HealthCheckPath")->name, "healthCheckPath");
  // The embedded record's own name is no member, which matches the decoder skipping a healthCheck
  // object.
  EXPECT_EQ(FieldFor(route, "HealthCheck"), nullptr);
  EXPECT_EQ(FieldFor(route, "cname")->rules, "fqdn");
}

}  // namespace
}  // namespace apigw::ds
