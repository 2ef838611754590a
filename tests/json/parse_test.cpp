/*
 * Checks what Parse makes of JSON text: the kind and value of numbers, the error messages, the
 * depth limit, and the order and merging of repeated names. The number tests go through Relay,
 * which parses a text and writes it out again, so their expected strings depend on Parse and
 * Writer together. The other tests look at the parsed value or the error directly, some with
 * Boost's own parser or FindMember as a counterpart.
 */
#include "json/parse.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include <boost/json/serialize.hpp>

#include "json/lookup.hpp"
#include "json/writer.hpp"

namespace apigw::json {
namespace {

// Puts "error: " before a parse failure, so one string comparison covers both outcomes and an
// error cannot pass for output.
std::string Relay(std::string_view text) {
  auto v = Parse(text);
  if (!v) return "error: " + v.error().Message();
  Writer w;
  EXPECT_TRUE(w.Value(*v));
  return std::move(w).Take();
}

TEST(Parse, NumbersRelayWithEveryDigitOrExactly) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Integers that fit 64 bits keep every digit. Others become doubles and are written with the
  // shortest digits that read back as the same double, so "1.0" gives 1 and 2^64 gives
  // 18446744073709552000. Very large and very small values switch to an exponent, as 1e+21 and
  // 1e-7 show. The sign of zero survives.
  const Case cases[] = {
      {"123456789012345678", "123456789012345678"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      // beyond 64 bits: a double
      {"18446744073709551616", "18446744073709552000"},
      {"123456789012345678901234567890", "1.2345678901234568e+29"},
      {"-9223372036854775809", "-9223372036854776000"},
      {"0", "0"},
      {"-0", "-0"},
      {"-0.0", "-0"},
      {"1.0", "1"},
      {"1e2", "100"},
      {"0.1", "0.1"},
      {"1E21", "1e+21"},
      {"0.0000001", "1e-7"},
      {"1.5e300", "1.5e+300"},
      // Boost's own conversion rounds these wrongly in the last bit.
      {"5.409760742964738e+124", "5.409760742964738e+124"},
      {"2.2250738585072011e-308", "2.225073858507201e-308"},
      {"1.3927926388013963e-143", "1.3927926388013963e-143"},
      // below the double range: zero
      {"1e-400", "0"},
      {"-1e-400", "-0"},
      {"[1,2.5,\"x\"]", "[1,2.5,\"x\"]"},
      {" \t\r\n{\"a\" : [ true , false , null ] }\n ", R"({"a":[true,false,null]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Relay(c.in), c.out) << "input: " << c.in;
  // About -1e-401, too small for a double, so it becomes zero and keeps its sign.
  EXPECT_EQ(Relay("-0." + std::string(400, '0') + "1"), "-0");
  // The value is 1e-301, well within range. It comes out right only if the 300 leading zeros count
  // towards the exponent, however long the text is.
  EXPECT_EQ(Relay("0." + std::string(300, '0') + "1"), "1e-301");
}

TEST(Parse, KindsOfIntegers) {
  // The kind follows the size: int64 up to 2^63 - 1, uint64 from there up to 2^64 - 1, double
  // beyond.
  EXPECT_TRUE(Parse("9223372036854775807")->is_int64());
  EXPECT_TRUE(Parse("9223372036854775808")->is_uint64());
  EXPECT_TRUE(Parse("18446744073709551616")->is_double());
  // An integer has no negative zero, so "-0" has to be a double. signbit is needed because -0.0
  // compares equal to 0.0.
  auto neg_zero = Parse("-0");
  ASSERT_TRUE(neg_zero->is_double());
  EXPECT_TRUE(std::signbit(neg_zero->get_double()));
}

TEST(Parse, NumbersBeyondTheDoubleRangeAreRefused) {
  // The message quotes the number as it stood in the input, since there is no finite double to
  // print.
  EXPECT_EQ(Relay("1e400"), "error: json: cannot unmarshal number 1e400 into value of type float64");
  EXPECT_EQ(Relay("[-1.5e309]"), "error: json: cannot unmarshal number -1.5e309 into value of type float64");
  EXPECT_EQ(Relay("[1e999999999999999999999]"), "error: json: number exponent out of range");
  const std::string long_int(400, '9');
  // A long number is cut to its first 40 characters in the message, so the error stays short
  // whatever the input.
  EXPECT_EQ(Relay(long_int),
            "error: json: cannot unmarshal number " + long_int.substr(0, 40) + "... into value of type float64");
}

TEST(Parse, ErrorTextsNameTheFirstFault) {
  struct Case {
    std::string in;
    const char* message;
  };
  // Text that stops too early gets the "unexpected end" message; otherwise the message names the
  // first character that does not fit and where it stood. "01" fails after the top-level value
  // because 0 is already a complete number. Outside strings the input is judged byte by byte, so
  // the first byte of a two-byte character is reported as a character of its own, 0xC3. A high
  // surrogate has to be followed directly by an escaped low one.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {R"({"a":)", "unexpected end of JSON input"},
      {R"(["abc)", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"NaN", "invalid character 'N' looking for beginning of value"},
      {"/*c*/1", "invalid character '/' looking for beginning of value"},
      {"\xc3\xa9", "invalid character '\xc3\x83' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"[1 2]", "invalid character '2' after array element"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"1 2", "invalid character '2' after top-level value"},
      {"{}x", "invalid character 'x' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"nul!", "invalid character '!' in literal null (expecting 'l')"},
      {"fX", "invalid character 'X' in literal false (expecting 'a')"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"1e+", "unexpected end of JSON input"},
      {"\"a\x01\"", "invalid character '\\x01' in string literal"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\"ab\xff\"", "invalid UTF-8 in string literal"},
      {"{\"k\xc0\xaf\":1}", "invalid UTF-8 in string literal"},
      {R"("\ud800")", "invalid lone surrogate in string literal"},
      {R"("\udc00")", "invalid lone surrogate in string literal"},
      {R"("\ud800\u0041")", "invalid lone surrogate in string literal"},
      {R"("\ud800x")", "invalid lone surrogate in string literal"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_FALSE(v) << "input: " << c.in;
    EXPECT_EQ(v.error().Message(), c.message) << "input: " << c.in;
  }
}

TEST(Parse, EscapesDecoded) {
  // The surrogate pair becomes a single character of four UTF-8 bytes, not two of three bytes
  // each.
  auto v = Parse(R"(["\ud83d\ude00","\u00e9\n\"\\\/","\u2028"])");
  ASSERT_TRUE(v) << v.error().Message();
  const auto& arr = v->get_array();
  EXPECT_EQ(arr[0].get_string(), "\xf0\x9f\x98\x80");
  EXPECT_EQ(arr[1].get_string(), "\xc3\xa9\n\"\\/");
  EXPECT_EQ(arr[2].get_string(), "\xe2\x80\xa8");
}

// Wraps the number 1 in depth arrays or objects; depth 2 with braces gives {"a":{"a":1}}.
std::string Nested(std::size_t depth, char open, char close) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open == '{' ? "{\"a\":" : "[";
  s += "1";
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(Parse, DepthIsBounded) {
  // The limit is inclusive: kMaxDepth levels pass and one more fails, for arrays and objects
  // alike.
  EXPECT_TRUE(Parse(Nested(kMaxDepth, '[', ']')));
  EXPECT_TRUE(Parse(Nested(kMaxDepth, '{', '}')));
  for (auto [open, close] : {std::pair{'[', ']'}, std::pair{'{', '}'}}) {
    auto v = Parse(Nested(kMaxDepth + 1, open, close));
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().Message(), "exceeded max depth");
  }
  // A hostile run of openers fails quickly, without deep recursion anywhere.
  auto v = Parse(std::string(1'000'000, '['));
  ASSERT_FALSE(v);
  // None of these arrays is ever closed, so getting this message, and not the one for the end of
  // input, shows that parsing stops at the limit.
  EXPECT_EQ(v.error().Message(), "exceeded max depth");
}

// Boost's own parser keeps the last value of a repeated name but in the place
// of the first; a case-insensitive lookup taking the last match would then see
// "A" after "a" although "a" came last. Parse moves the member to where its
// last occurrence stood.
TEST(Parse, RepeatedNamesLastWinsInItsOwnPlace) {
  const char* text = R"({"a":1,"A":2,"a":3,"b":4})";

  // Pins the Boost behaviour described above, so a change in the library shows up here.
  auto boost_obj = boost::json::parse(text).as_object();
  ASSERT_EQ(boost_obj.size(), 3u);
  EXPECT_EQ(boost_obj.begin()->key(), "a");
  EXPECT_EQ(boost_obj.begin()->value(), 3);

  auto v = Parse(text);
  ASSERT_TRUE(v);
  const auto& obj = v->get_object();
  std::string order;
  for (const auto& m : obj) order += std::string(m.key()) + "=" + std::to_string(m.value().get_int64()) + ",";
  EXPECT_EQ(order, "A=2,a=3,b=4,");
  // In Boost's order, a=3, A=2, b=4, the same lookup would give 2.
  EXPECT_EQ(*FindMember(obj, "a"), 3);

  // The same with many members and nested objects.
  std::string big = "{";
  // Each of the names k0 to k49 appears four times. The last k1 comes at i = 151, hence the n
  // expected below. Every entry ends in a comma, so the K0 member has to close the object.
  for (int i = 0; i < 200; ++i) big += "\"k" + std::to_string(i % 50) + "\":{\"n\":" + std::to_string(i) + "},";
  big += "\"K0\":0}";
  auto many = Parse(big);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->get_object().size(), 51u);
  EXPECT_EQ(*FindMember(many->get_object(), "k1"), boost::json::parse(R"({"n":151})"));
  // K0 is a member of its own, the 51st, but the lookup ignores case and takes the last match, so
  // it returns 0 and not the k0 object from i = 150.
  EXPECT_EQ(*FindMember(many->get_object(), "k0"), 0);
}

// A decoder reading members in order keeps "bad" in {"name":"bad","name":null}
// and merges repeated records; the parsed value must say the same, or a check
// made on it would pass what the core then reads.
TEST(Parse, RepeatedNamesEndAsAnInOrderDecoderLeavesThem) {
  struct Case {
    const char* text;
    const char* want;
  };
  // In the third case r ends up after x, where its last occurrence stood. Its a stays 1 because
  // the later null changes nothing, and the two b objects merge into one with c and d. Arrays are
  // replaced and not joined, and a value of another kind replaces the object before it.
  const Case cases[] = {
      {R"({"name":"bad","name":null})", R"({"name":"bad"})"},
      {R"({"name":null,"name":"x"})", R"({"name":"x"})"},
      {R"({"r":{"a":1,"b":{"c":2}},"x":0,"r":{"b":{"d":3},"a":null}})", R"({"x":0,"r":{"a":1,"b":{"c":2,"d":3}}})"},
      {R"({"l":[1,2],"l":[3]})", R"({"l":[3]})"},
      {R"({"v":{"a":1},"v":5})", R"({"v":5})"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(boost::json::serialize(*v), c.want) << c.text;
  }
}

}  // namespace
}  // namespace apigw::json
