#include "helpers/format.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "helpers/error.hpp"

namespace apigw {
namespace {

struct Point {
  int x, y;
};

}  // namespace

template <>
struct Formatter<Point> {
  static constexpr std::string_view kTypeName = "geo.Point";
  static void Format(std::string& out, const Point& p) { AppendSprintf(out, "{%d %d}", p.x, p.y); }
};

namespace {

using namespace std::chrono_literals;

// A client's value repeated in a reply or a log line: up to 256 bytes as it
// is, beyond that its start and its length, never half a UTF-8 sequence.
TEST(Abbreviated, LongValuesKeepTheirStartAndLength) {
  EXPECT_EQ(Abbreviated("short"), "short");
  EXPECT_EQ(Abbreviated(std::string(256, 'a')), std::string(256, 'a'));
  EXPECT_EQ(Abbreviated(std::string(257, 'a')), std::string(256, 'a') + "... (257 bytes)");
  EXPECT_EQ(Abbreviated(std::string(5 << 20, 'b')), std::string(256, 'b') + "... (5242880 bytes)");
  // "é" is two bytes: one cut in its middle keeps neither.
  const std::string accents = std::string(255, 'a') + "\xc3\xa9" + "zz";
  EXPECT_EQ(Abbreviated(accents), std::string(255, 'a') + "... (259 bytes)");
  EXPECT_EQ(Abbreviated("abcdef", 3), "abc... (6 bytes)");
}

TEST(Sprintf, VerbsOfTheSystemsMessages) {
  EXPECT_EQ(Sprintf("%s=%d", "a", 42), "a=42");
  EXPECT_EQ(Sprintf("%v %v %v", 7, true, std::string("x")), "7 true x");
  EXPECT_EQ(Sprintf("%q", "a\"b\n\tc\\"), R"("a\"b\n\tc\\")");
  EXPECT_EQ(Sprintf("%x", 255), "ff");
  EXPECT_EQ(Sprintf("%x", std::string_view("hi")), "6869");
  EXPECT_EQ(Sprintf("%.1f", 150.0), "150.0");
  EXPECT_EQ(Sprintf("%.1f", 0.25), "0.2");  // round half to even on the binary value
  EXPECT_EQ(Sprintf("%T %T %T %T", 1, std::string(), 1.5, Error("e")), "int string float64 *errors.errorString");
  EXPECT_EQ(Sprintf("100%%"), "100%");
  EXPECT_EQ(Sprintf("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042");
  EXPECT_EQ(Sprintf("%+d %x %X %#x", 5, -255, 255, 255), "+5 -ff FF 0xff");
  EXPECT_EQ(Sprintf("%.2s", "héllo"), "hé");
  EXPECT_EQ(Sprintf("%c %q", 'A', 'A'), "A 'A'");
}

TEST(Sprintf, ValuesPrintTheirNaturalText) {
  EXPECT_EQ(Sprintf("%v", Error("boom")), "boom");
  EXPECT_EQ(Sprintf("%v", std::optional<Error>{}), "<nil>");
  EXPECT_EQ(Sprintf("%v|%s|%d", 90s, 1500ms, 2s), "1m30s|1.5s|2000000000");
  std::map<std::string, int> m{{"b", 2}, {"a", 1}};
  EXPECT_EQ(Sprintf("%v", m), "map[a:1 b:2]");
  std::map<std::string, std::vector<std::string>> h{{"Accept", {"*/*"}}, {"X", {"1", "2"}}};
  EXPECT_EQ(Sprintf("%v", h), "map[Accept:[*/*] X:[1 2]]");
  EXPECT_EQ(Sprintf("%v %T", Point{1, 2}, Point{1, 2}), "{1 2} geo.Point");
  EXPECT_EQ(Sprintf("%v %v %v %v", 1e6, 123456.0, 0.0001, 1e-5), "1e+06 123456 0.0001 1e-05");
  EXPECT_EQ(Sprintf("%v %v", 3.0, -2.5), "3 -2.5");
}

TEST(Sprintf, MismatchesAreReportedInline) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {Sprintf("%d", "x"), "%!d(string=x)"},     {Sprintf("%s", 5), "%!s(int=5)"},
      {Sprintf("%s %s", "a"), "a %!s(MISSING)"}, {Sprintf("%s", "a", 1, "b"), "a%!(EXTRA int=1, string=b)"},
      {Sprintf("50%"), "50%!(NOVERB)"},          {Sprintf("%z", 1), "%!z(int=1)"},
      {Sprintf("%s", nullptr), "%!s(<nil>)"},    {Sprintf("%w", "x"), "%!w(string=x)"},
      {Sprintf("%d", true), "%!d(bool=true)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Sprintf, QuoteEscapesLikeTheSystem) {
  EXPECT_EQ(Quote("plain"), "\"plain\"");
  EXPECT_EQ(Quote("\x01\x7f"), R"("\x01\x7f")");
  EXPECT_EQ(Quote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");  // printable non-ASCII stays
  EXPECT_EQ(Quote("\xff"), R"("\xff")");               // invalid UTF-8 byte
  EXPECT_EQ(Quote("\xC2\xA0"), R"("\u00a0")");         // no-break space is not printable
  EXPECT_EQ(Quote("\xF0\x9F\x98\x80"), "\"\xF0\x9F\x98\x80\"");
}

TEST(Errorf, WrapsTheCauseAndKeepsItsKind) {
  const Error cause("nats: timeout", ErrorKind::timeout);
  const Error e = Errorf("failed to fetch: %w", cause);
  EXPECT_EQ(e.Message(), "failed to fetch: nats: timeout");
  EXPECT_TRUE(e.Is(ErrorKind::timeout));
  EXPECT_EQ(Errorf("%s name cannot be empty, subject text will be invalid", "Service").Message(),
            "Service name cannot be empty, subject text will be invalid");
  EXPECT_TRUE(Errorf("plain %d", 1).Is(ErrorKind::generic));
}

}  // namespace
}  // namespace apigw
