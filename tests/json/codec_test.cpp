/*
 * Checks how C++ values are written as JSON by Marshal and TryMarshal and read back by Unmarshal.
 * Two sample structs are described by Record specialisations, whose member lists drive both
 * directions: the order and omission of members on writing, the name matching on reading and the
 * field names in errors. The specialisations stand outside the unnamed namespace, in the namespace
 * of the Record template, and come before the tests that use them. The remaining tests cover null,
 * failed reads, number limits, containers and strings.
 */
#include "json/codec.hpp"
#include "json/record.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace apigw::json {
namespace {

// A record written the way the gateway's records are.
struct Inner {
  std::int64_t count = 0;
  std::vector<std::string> tags;
  // Being defaulted, the comparison takes in new fields by itself, so the round-trip and "nothing
  // changed" checks keep covering the whole record.
  friend bool operator==(const Inner&, const Inner&) = default;
};

struct Outer {
  std::string traceId;
  std::int64_t code = 0;
  // Optional, so that an absent record and a present one with empty members stay different: the
  // first is left out, the second is written.
  std::optional<Inner> detail;
  boost::json::object data;
  bool locked = false;
  std::uint8_t level = 0;
  double weight = 0;
  friend bool operator==(const Outer&, const Outer&) = default;
};

}  // namespace

// Described as the gateway's records are (record.hpp).
template <>
struct Record<Inner> {
  static constexpr std::string_view kTypeName = "Inner";
  // count is bound without kOmitEmpty, so an empty Inner is written as {"count":0} and not as {}.
  static constexpr auto kMembers = std::tuple{
      Bind("count", &Inner::count),
      Bind("tags", &Inner::tags, kOmitEmpty),
  };
};

template <>
struct Record<Outer> {
  // This name shows up in the error when the JSON value as a whole has the wrong kind, as in "into
  // value of type Outer".
  static constexpr std::string_view kTypeName = "Outer";
  // Members are written in the order of this list. The JSON name may differ from the field, as
  // errorCode does from code, and errors use the JSON name. locked has no kOmitEmpty, so false is
  // written too.
  static constexpr auto kMembers = std::tuple{
      Bind("traceId", &Outer::traceId, kOmitEmpty),
      Bind("errorCode", &Outer::code, kOmitEmpty),
      Bind("detail", &Outer::detail, kOmitEmpty),
      Bind("data", &Outer::data, kOmitEmpty),
      Bind("locked", &Outer::locked),
      Bind("level", &Outer::level, kOmitEmpty),
      Bind("weight", &Outer::weight, kOmitEmpty),
  };
};

namespace {

TEST(Codec, RecordsInDeclaredOrderWithEmptyMembersLeftOut) {
  EXPECT_EQ(Marshal(Outer{}), R"({"locked":false})");
  Outer full;
  full.traceId = "t<1>";
  full.code = 404;
  full.detail = Inner{3, {"a", "b"}};
  // Added as z, then a, but expected as a, then z: the members of a free-form object are written
  // sorted by name, unlike those of a record.
  full.data["z"] = 1;
  full.data["a"] = "x";
  full.locked = true;
  // The largest uint8 value, which has to come out as a number and not as a character.
  full.level = 255;
  full.weight = 0.25;
  EXPECT_EQ(Marshal(full), R"({"traceId":"t\u003c1\u003e","errorCode":404,"detail":{"count":3,"tags":["a","b"]},)"
                           R"("data":{"a":"x","z":1},"locked":true,"level":255,"weight":0.25})");
  // An optional record that is present is written even when its members are empty.
  Outer zero_detail;
  zero_detail.detail = Inner{};
  EXPECT_EQ(Marshal(zero_detail), R"({"detail":{"count":0},"locked":false})");
}

TEST(Codec, RecordsRoundTripAndMatchMembersCaseInsensitively) {
  Outer full{"id", 500, Inner{7, {"x"}}, {}, true, 9, 1.5};
  full.data["k"] = boost::json::array{1, "two"};
  Outer back;
  ASSERT_TRUE(Unmarshal(Marshal(full), back));
  EXPECT_EQ(back, full);

  Outer got;
  // TRACEID and traceid both match traceId, and the later "b" wins. Names that match no member are
  // skipped with their whole value, including the one starting with a long s, which would fold to
  // "something".
  auto r = Unmarshal(R"({"TRACEID":"a","traceid":"b","ErrorCode":1,"unknown":{"x":[1]},)"
                     R"("Detail":{"COUNT":2,"Tags":null},"\u017fomething":1,"LOCKED":true})",
                     got);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(got.traceId, "b");
  EXPECT_EQ(got.code, 1);
  ASSERT_TRUE(got.detail);
  EXPECT_EQ(got.detail->count, 2);
  EXPECT_TRUE(got.locked);
}

TEST(Codec, NullLeavesScalarsAndRecordsButEmptiesContainers) {
  // Every scalar starts with a value other than its default, so a null that reset one would be
  // noticed.
  Outer o{"keep", 4, Inner{1, {"t"}}, {}, true, 3, 2.5};
  o.data["d"] = 1;
  ASSERT_TRUE(Unmarshal(R"({"traceId":null,"errorCode":null,"locked":null,"level":null,"weight":null})", o));
  EXPECT_EQ(o.traceId, "keep");
  EXPECT_EQ(o.code, 4);
  EXPECT_TRUE(o.locked);
  EXPECT_EQ(o.level, 3);
  EXPECT_EQ(o.weight, 2.5);
  // detail already holds a record, and the read goes into that record instead of a fresh one. That
  // is why count is still 1 while null empties tags.
  ASSERT_TRUE(Unmarshal(R"({"detail":{"tags":null}})", o));
  ASSERT_TRUE(o.detail);
  EXPECT_EQ(o.detail->count, 1);  // absent member: untouched
  EXPECT_TRUE(o.detail->tags.empty());
  ASSERT_TRUE(Unmarshal(R"({"detail":null,"data":null})", o));
  EXPECT_FALSE(o.detail);
  EXPECT_TRUE(o.data.empty());

  // null for the whole record leaves it as it was
  const Outer before = o;
  ASSERT_TRUE(Unmarshal("null", o));
  EXPECT_EQ(o, before);

  // A generic value can represent null itself, so here null is stored and does not leave the old
  // 5.
  boost::json::value any = 5;
  ASSERT_TRUE(Unmarshal("null", any));
  EXPECT_TRUE(any.is_null());
}

TEST(Codec, FailedUnmarshalChangesNothing) {
  Outer o{"keep", 4, std::nullopt, {}, false, 0, 0};
  const Outer before = o;
  struct Case {
    const char* in;
    const char* message;
  };
  // Several inputs set a valid traceId before the fault, so a read that wrote straight into the
  // target would leave "new" behind. The error path joins nested names with dots, as in
  // detail.count. A bad list element is reported under the name of the list, without an index, and
  // with the element's type.
  const Case cases[] = {
      {R"({"traceId":"new","errorCode":"404"})", "json: cannot unmarshal string into field errorCode of type int64"},
      {R"({"traceId":"new","detail":{"count":1.5}})",
       "json: cannot unmarshal number 1.5 into field detail.count of type int64"},
      {R"({"detail":{"tags":["a",3]}})", "json: cannot unmarshal number 3 into field detail.tags of type string"},
      {R"({"level":256})", "json: cannot unmarshal number 256 into field level of type uint8"},
      {R"({"data":[]})", "json: cannot unmarshal array into field data of type object"},
      {R"({"locked":"true"})", "json: cannot unmarshal string into field locked of type bool"},
      {R"({"weight":"1"})", "json: cannot unmarshal string into field weight of type float64"},
      {"[]", "json: cannot unmarshal array into value of type Outer"},
      {R"({"traceId":"new")", "unexpected end of JSON input"},
      {R"({"traceId":"new"}x)", "invalid character 'x' after top-level value"},
      {"", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    auto r = Unmarshal(c.in, o);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().Message(), c.message) << c.in;
    EXPECT_EQ(o, before) << c.in;
  }
  std::vector<std::int64_t> list{1, 2};
  // 3 and 4 are valid and come before the fault, yet neither reaches the list.
  EXPECT_FALSE(Unmarshal("[3,4,\"5\"]", list));
  EXPECT_EQ(list, (std::vector<std::int64_t>{1, 2}));
}

// Returns the number or the error text, so one string comparison covers both outcomes. The start
// value 42 makes an untouched target visible, which is what "null" is expected to give.
// std::to_string prints the 8-bit types as numbers too.
template <class T>
std::string ReadInt(std::string_view text) {
  T v = 42;
  auto r = Unmarshal(text, v);
  if (!r) return r.error().Message();
  return std::to_string(v);
}

TEST(Codec, IntegersAreReadStrictly) {
  struct Case {
    const char* in;
    std::string want;
  };
  // A number written with a fraction or an exponent is refused even if its value is whole. The
  // message prints the parsed value, not the input, so "1.0" is reported as 1 and "1e2" as 100.
  // 9223372036854775808 is one above the int64 maximum.
  const Case int64_cases[] = {
      {"1", "1"},
      {"-0", "0"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"null", "42"},
      {"9223372036854775808", "json: cannot unmarshal number 9223372036854775808 into value of type int64"},
      {"1.0", "json: cannot unmarshal number 1 into value of type int64"},
      {"1e2", "json: cannot unmarshal number 100 into value of type int64"},
      {"0.5", "json: cannot unmarshal number 0.5 into value of type int64"},
      {"\"1\"", "json: cannot unmarshal string into value of type int64"},
      {"true", "json: cannot unmarshal bool into value of type int64"},
      {"{}", "json: cannot unmarshal object into value of type int64"},
  };
  for (const auto& c : int64_cases) EXPECT_EQ(ReadInt<std::int64_t>(c.in), c.want) << c.in;

  EXPECT_EQ(ReadInt<int>("2147483647"), "2147483647");
  EXPECT_EQ(ReadInt<int>("2147483648"), "json: cannot unmarshal number 2147483648 into value of type int32");
  EXPECT_EQ(ReadInt<std::int8_t>("-129"), "json: cannot unmarshal number -129 into value of type int8");
  EXPECT_EQ(ReadInt<std::uint8_t>("255"), "255");
  EXPECT_EQ(ReadInt<std::uint8_t>("-1"), "json: cannot unmarshal number -1 into value of type uint8");
  EXPECT_EQ(ReadInt<std::uint64_t>("18446744073709551615"), "18446744073709551615");
  // One above the uint64 maximum, so the parser holds it as a double, and the message shows the
  // double's shortest digits instead of those in the input.
  EXPECT_EQ(ReadInt<std::uint64_t>("18446744073709551616"),
            "json: cannot unmarshal number 18446744073709552000 into value of type uint64");
  EXPECT_EQ(ReadInt<std::uint32_t>("4294967296"), "json: cannot unmarshal number 4294967296 into value of type uint32");
}

TEST(Codec, DoublesTakeAnyNumber) {
  double d = 0;
  // This is 2^53 + 1, which no double can hold. It is rounded to 2^53 and not refused, as an
  // integer target would do with a value it cannot hold.
  ASSERT_TRUE(Unmarshal("9007199254740993", d));
  EXPECT_EQ(d, 9007199254740992.0);
  ASSERT_TRUE(Unmarshal("18446744073709551615", d));
  EXPECT_EQ(d, 18446744073709551616.0);
  ASSERT_TRUE(Unmarshal("-1.5e-7", d));
  EXPECT_EQ(d, -1.5e-7);
  EXPECT_EQ(Marshal(1e21), "1e+21");
}

TEST(Codec, NonFiniteDoublesFailTryMarshal) {
  std::vector<double> list{1, std::nan("")};
  // Marshal has no way to report a failure and writes null for NaN; TryMarshal returns an error
  // for the same list.
  EXPECT_EQ(Marshal(list), "[1,null]");
  auto r = TryMarshal(list);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "json: unsupported value: NaN");
  EXPECT_EQ(TryMarshal(std::vector<double>{1, 2}).value(), "[1,2]");
}

TEST(Codec, Containers) {
  // The keys come out in map order, with "<" before the letters. The empty list under "a" is still
  // written, since leaving out empty values is an option of record members only.
  std::map<std::string, std::vector<std::optional<std::int64_t>>> m{{"b", {1, std::nullopt}}, {"a", {}}, {"<", {3}}};
  const std::string text = Marshal(m);
  EXPECT_EQ(text, R"({"\u003c":[3],"a":[],"b":[1,null]})");
  decltype(m) back;
  ASSERT_TRUE(Unmarshal(text, back));
  EXPECT_EQ(back, m);

  // Map members are read by exact name into what is already there; a
  // repeated name keeps its last value.
  std::map<std::string, int> counts{{"old", 1}, {"x", 9}};
  // "X" and "x" are separate keys here, unlike the member names of a record. x goes from 9 to 1 to
  // 3, and old stays because the input does not name it.
  ASSERT_TRUE(Unmarshal(R"({"x":1,"X":2,"x":3})", counts));
  EXPECT_EQ(counts, (std::map<std::string, int>{{"X", 2}, {"old", 1}, {"x", 3}}));

  // The elements of vector<bool> are proxies and not bool references, so this type needs a test of
  // its own.
  std::vector<bool> flags;
  ASSERT_TRUE(Unmarshal("[true,false,true]", flags));
  EXPECT_EQ(Marshal(flags), "[true,false,true]");

  boost::json::value any;
  ASSERT_TRUE(Unmarshal(R"({"b":[1,2.5,"x"],"a":null})", any));
  EXPECT_EQ(Marshal(any), R"({"a":null,"b":[1,2.5,"x"]})");
}

TEST(Codec, StringsRoundTripEveryValidText) {
  // The explicit length 3 keeps the zero byte, at which a plain C string would end. The rest adds
  // characters with short escapes, the HTML characters, and text of three and four UTF-8 bytes.
  const std::string text = std::string("a\0b", 3) + "\"\\/\b\f\n\r\t<>&\x7f\xe2\x80\xa8\xf0\x9f\x98\x80";
  std::string back;
  ASSERT_TRUE(Unmarshal(Marshal(text), back));
  EXPECT_EQ(back, text);
}

}  // namespace
}  // namespace apigw::json
