/*
 * Turns option text into typed values and back, then checks which values an Arg takes for its
 * declared type. The parsers report through TextError and write their output argument even when
 * they fail, so the tests check the error and the value side by side. ParseText chooses the parser
 * by ValueType and puts the result in a Value, which WrittenForm turns into text again. The Arg
 * tests store through setVal and read back through the typed getters, where a refused value must
 * leave the stored one as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "args/arg.hpp"
#include "args/value.hpp"

namespace apigw::args {
namespace {

using namespace std::chrono_literals;

TEST(ValueText, ParsesIntegersWithThePlatformSyntax) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string_view text;
    std::int64_t value;
    TextError error;
  };
  // A leading zero without a letter selects octal, so "017" is 1*8+7 = 15 and "08" is a syntax
  // error, since 8 is no octal digit. One underscore may stand between digits or right after a
  // prefix ("0x_1f" is 31), but not first, last or doubled. Numbers too large or too small give a
  // range error and the nearest limit, while syntax errors give 0.
  const Case cases[] = {
      {"42", 42, TextError::none},
      {"+42", 42, TextError::none},
      {"-42", -42, TextError::none},
      {"0x1F", 31, TextError::none},
      {"0X1f", 31, TextError::none},
      {"0o17", 15, TextError::none},
      {"017", 15, TextError::none},
      {"0b101", 5, TextError::none},
      {"0", 0, TextError::none},
      {"1_000", 1000, TextError::none},
      {"0x_1f", 31, TextError::none},
      {"0_7", 7, TextError::none},
      {"9223372036854775807", kMax, TextError::none},
      {"-9223372036854775808", kMin, TextError::none},
      {"9223372036854775808", kMax, TextError::range},
      {"-9223372036854775809", kMin, TextError::range},
      {"99999999999999999999999", kMax, TextError::range},
      {"", 0, TextError::syntax},
      {"-", 0, TextError::syntax},
      {"08", 0, TextError::syntax},
      {"0x", 0, TextError::syntax},
      {"0b2", 0, TextError::syntax},
      {"1.5", 0, TextError::syntax},
      {" 1", 0, TextError::syntax},
      {"_1", 0, TextError::syntax},
      {"1_", 0, TextError::syntax},
      {"1__0", 0, TextError::syntax},
      {"+-1", 0, TextError::syntax},
      {"abc", 0, TextError::syntax},
  };
  for (const auto& c : cases) {
    // No row expects 12345, so a parser that left its output alone would fail the value check.
    std::int64_t v = 12345;
    EXPECT_EQ(ParseInt64(c.text, v), c.error) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST(ValueText, ParsesUnsignedIntegersWithoutSign) {
  std::uint64_t v = 1;
  EXPECT_EQ(ParseUint64("18446744073709551615", v), TextError::none);
  EXPECT_EQ(v, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(ParseUint64("18446744073709551616", v), TextError::range);
  EXPECT_EQ(v, std::numeric_limits<std::uint64_t>::max());
  // A sign is a syntax error here, even the plus that ParseInt64 accepts, and the output falls
  // from the maximum back to 0.
  EXPECT_EQ(ParseUint64("-1", v), TextError::syntax);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(ParseUint64("+1", v), TextError::syntax);
}

TEST(ValueText, ParsesBooleansFromTheTwelveAcceptedWords) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    // The flag starts with the opposite of the expected result, so a parser that reports success
    // without writing it is caught.
    bool b = false;
    EXPECT_EQ(ParseBool(t, b), TextError::none) << t;
    EXPECT_TRUE(b) << t;
  }
  for (std::string_view t : {"0", "f", "F", "FALSE", "false", "False"}) {
    bool b = true;
    EXPECT_EQ(ParseBool(t, b), TextError::none) << t;
    EXPECT_FALSE(b) << t;
  }
  // "tRUE" fails although "TRUE", "True" and "true" pass, so the words are matched as listed and
  // not by ignoring case.
  for (std::string_view t : {"yes", "tRUE", "", "2", "on"}) {
    bool b = true;
    EXPECT_EQ(ParseBool(t, b), TextError::syntax) << t;
    EXPECT_FALSE(b) << t;
  }
}

TEST(ValueText, ParsesAndWritesFloats) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  // In these rows the exponent form starts at a decimal exponent of 6 or below -4: 123456 has
  // exponent 5 and stays plain, 1234567 has 6 and becomes 1.234567e+06. "0x1p-2" is 1 * 2^-2 =
  // 0.25.
  const Case cases[] = {
      {"100", "100"},
      {"1e6", "1e+06"},
      {"123456", "123456"},
      {"1234567", "1.234567e+06"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"-2.5", "-2.5"},
      {"0", "0"},
      {"1_000.5", "1000.5"},
      {"0x1p-2", "0.25"},
      {".5", "0.5"},
      {"+Inf", "+Inf"},
      {"-infinity", "-Inf"},
      {"NaN", "NaN"},
      {"1e400", "+Inf"},
      {"1e-400", "0"},
      {"3.141592653589793", "3.141592653589793"},
  };
  for (const auto& c : cases) {
    double d = 0;
    const TextError e = ParseFloat64(c.text, d);
    // Overflow and underflow differ: 1e400 is a range error that still yields +Inf, while 1e-400
    // becomes 0 without an error.
    EXPECT_EQ(e, c.text == "1e400" ? TextError::range : TextError::none) << c.text;
    EXPECT_EQ(WrittenForm(Value(d)), c.written) << c.text;
  }
  // A hexadecimal float needs its p exponent, so "0x1" is refused, and a sign is accepted before
  // Inf but not before nan.
  for (std::string_view bad : {"", "1e", "0x1", "1.2.3", "_1", "nan1", "+nan", "1 "}) {
    double d = 7;
    EXPECT_EQ(ParseFloat64(bad, d), TextError::syntax) << bad;
    EXPECT_EQ(d, 0) << bad;
  }
}

TEST(ValueText, ParseTextLeavesTheParsersResultOnFailure) {
  // The same Value goes through every call, so a failed parse can be seen to replace the earlier
  // content with the zero of the requested type: after "1h30m" the failed integer parse leaves
  // "0".
  Value v;
  EXPECT_EQ(ParseText(ValueType::duration, "10", v), TextError::syntax);
  EXPECT_EQ(WrittenForm(v), "0s");
  EXPECT_EQ(ParseText(ValueType::duration, "1h30m", v), TextError::none);
  EXPECT_EQ(WrittenForm(v), "1h30m0s");
  EXPECT_EQ(ParseText(ValueType::integer, "1e3", v), TextError::syntax);
  EXPECT_EQ(WrittenForm(v), "0");
  EXPECT_EQ(ParseText(ValueType::boolean, "yes", v), TextError::syntax);
  EXPECT_EQ(WrittenForm(v), "false");
  EXPECT_EQ(ParseText(ValueType::string, "", v), TextError::none);
  EXPECT_EQ(WrittenForm(v), "");
  EXPECT_EQ(Reason(TextError::syntax), "parse error");
  EXPECT_EQ(Reason(TextError::range), "value out of range");
}

TEST(ArgSetVal, FollowsTheTypeRules) {
  Arg port;
  port.name = "http-port";
  port.type = ValueType::integer;
  EXPECT_TRUE(port.setVal(std::int32_t{9000}));
  EXPECT_EQ(port.Int(), 9000);
  EXPECT_TRUE(port.setVal(std::int64_t{9001}));
  EXPECT_EQ(port.Int(), 9001);
  // The sign of the type decides, not the number: 1 would fit an integer option, yet the unsigned
  // form is refused and 9001 stays.
  EXPECT_FALSE(port.setVal(std::uint64_t{1}));  // ignored silently
  EXPECT_FALSE(port.setVal(std::string("9002")));
  EXPECT_EQ(port.Int(), 9001);

  Arg size;
  size.type = ValueType::uint64;
  EXPECT_TRUE(size.setVal(std::uint32_t{7}));
  EXPECT_EQ(size.Uint(), 7u);
  EXPECT_FALSE(size.setVal(std::int64_t{8}));

  Arg ratio;
  ratio.type = ValueType::float64;
  // 0.5 has an exact binary form, so widening from float to double keeps it equal.
  EXPECT_TRUE(ratio.setVal(0.5f));
  EXPECT_EQ(ratio.Float(), 0.5);

  Arg host;
  host.name = "http-host";
  host.type = ValueType::string;
  EXPECT_TRUE(host.setVal(std::string("10.0.0.1")));
  EXPECT_FALSE(host.setVal(std::int64_t{1}));  // logged as an invalid type
  EXPECT_FALSE(host.setVal(nullptr));
  EXPECT_EQ(host.String(), "10.0.0.1");

  Arg timeout;
  timeout.type = ValueType::duration;
  // A bare integer carries no unit, so a duration option takes a Duration and refuses the number.
  EXPECT_FALSE(timeout.setVal(std::int64_t{5}));
  EXPECT_TRUE(timeout.setVal(Duration(5s)));
  EXPECT_EQ(timeout.Dur(), 5s);

  EXPECT_EQ(SetValueTypeName(SetValue(nullptr)), "<nil>");
  EXPECT_EQ(SetValueTypeName(SetValue(Duration(1s))), "time.Duration");
  EXPECT_EQ(SetValueTypeName(SetValue(std::int32_t{1})), "int32");
}

TEST(ArgRead, UnresolvedOptionsReadAsZero) {
  Arg a;
  a.type = ValueType::duration;
  // With a type but no value, the getters return the zero of the type they are asked for, whereas
  // getVal still shows that nothing was set.
  EXPECT_EQ(a.Dur(), 0s);
  EXPECT_EQ(a.String(), "");
  EXPECT_EQ(WrittenForm(a.getVal()), "<nil>");
}

}  // namespace
}  // namespace apigw::args
