/*
 * Pins the exact bytes the JSON writer produces for strings, numbers, containers and boost::json
 * trees. Three helpers run one value through a fresh Writer and hand back its text, so the tables
 * compare input and output directly; the structure tests open and close containers call by call
 * and leave commas and colons to the writer. A value JSON cannot hold is written as null and
 * leaves the Writer failed, with its first failure kept, while the text stays complete JSON.
 */
#include "json/writer.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "json/parse.hpp"

namespace apigw::json {
namespace {

std::string Str(std::string_view s) {
  Writer w;
  w.String(s);
  // Take is called on an rvalue, so w is given up here and must not be used afterwards; tests that
  // go on using the writer read Str() instead.
  return std::move(w).Take();
}

std::string Dbl(double d) {
  Writer w;
  // The helper is for finite values; NaN or an infinity would already fail the test here.
  EXPECT_TRUE(w.Double(d));
  return std::move(w).Take();
}

TEST(WriterEscape, MatchesThePlatformEncoder) {
  struct Case {
    // Both are std::string so that a NUL can be part of the text: "\x00\x01\x1f" is passed with
    // its length 3, since a bare pointer would end at the first byte and give an empty input.
    std::string in, out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {"\b\f", R"("\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"/ and \x7f stay", "\"/ and \x7f stay\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is valid text
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       R"("a\u2028b\u2029")"},
      // invalid UTF-8: every bad byte becomes one U+FFFD
      {"\xff", R"("\ufffd")"},
      {"x\x80y", R"("x\ufffdy")"},
      {"\xe2\x82"
       "A",
       R"("\ufffd\ufffdA")"},                                 // truncated sequence
      {"a\xe2", R"("a\ufffd")"},                              // truncated at the end
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong '/'
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},            // overlong, three bytes
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate U+D800
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xf5\x80\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Str(c.in), c.out) << "input: " << c.in;
}

// Long texts are written in slices; sequences and escapes across a slice
// boundary must come out whole.
TEST(WriterEscape, LongTextsAcrossSliceBoundaries) {
  // The leads move the 16 special bytes across offset 4096 one byte at a time. With lead 4095 that
  // offset is the second byte of é, with 4093 the second byte of the euro sign, with 4090 the
  // second byte of the four-byte emoji.
  for (std::size_t lead = 4090; lead <= 4100; ++lead) {
    const std::string a(lead, 'a');
    const std::string in = a +
                           "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xe2\x80\xa8<\xe2\x82"
                           "A" +
                           std::string(9000, '"');
    std::string want = "\"" + a + "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\\u2028\\u003c\\ufffd\\ufffdA";
    // Each quote grows to two bytes, so the 9000 at the end become 18000, and escaped output goes
    // on long after the multi-byte part.
    for (int i = 0; i < 9000; ++i) want += "\\\"";
    want += '"';
    EXPECT_EQ(Str(in), want) << "lead " << lead;
  }
}

TEST(WriterNumbers, DoublesInShortestExactForm) {
  struct Case {
    double in;
    const char* out;
  };
  // The cases pin where the notation changes: 1e-6 and 1e20 are still written out, 1e-7 and 1e21
  // take an exponent. The exponent has a sign when positive and no leading zero, so 1e-7 and not
  // 1e-07, and negative zero keeps its sign.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {1e20, "100000000000000000000"},
      {1.2345678901234567e20, "123456789012345670000"},  // shortest digits, padded
      {999999999999999900000.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {1e23, "1e+23"},
      {-1.5e300, "-1.5e+300"},
      {1.5e300, "1.5e+300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1e-6, "0.000001"},
      {1.234e-6, "0.000001234"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-1e-10, "-1e-10"},
      {1e-100, "1e-100"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(Dbl(c.in), c.out) << "value " << c.in;
}

TEST(WriterNumbers, IntegersExact) {
  Writer w;
  w.BeginArray();
  w.Int(0);
  w.Int(-1);
  // Above 2^53, so a detour through double would change the last digits and give
  // 123456789012345680.
  w.Int(123456789012345678);
  w.Int(std::numeric_limits<std::int64_t>::min());
  w.Int(std::numeric_limits<std::int64_t>::max());
  w.Uint(std::numeric_limits<std::uint64_t>::max());
  w.EndArray();
  EXPECT_EQ(w.Str(), "[0,-1,123456789012345678,-9223372036854775808,9223372036854775807,18446744073709551615]");
}

TEST(WriterNumbers, NonFiniteDoublesFailTheWriterButKeepJsonValid) {
  struct Case {
    double in;
    const char* message;
  };
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    Writer w;
    w.BeginArray();
    EXPECT_TRUE(w.Double(1));
    // The refused double still fills its place with null; without that the array would end in a
    // dangling comma or lose an element.
    EXPECT_FALSE(w.Double(c.in));
    w.EndArray();
    EXPECT_EQ(w.Str(), "[1,null]");
    EXPECT_FALSE(w.Ok());
    EXPECT_EQ(w.Failure().Message(), c.message);
  }
  // The first failure is the one reported.
  Writer w;
  w.BeginArray();
  w.Double(std::numeric_limits<double>::quiet_NaN());
  w.Double(std::numeric_limits<double>::infinity());
  w.EndArray();
  EXPECT_EQ(w.Failure().Message(), "json: unsupported value: NaN");
}

TEST(WriterStructure, CommasColonsAndNesting) {
  Writer w;
  w.BeginObject();
  w.Key("a");
  w.BeginArray();
  w.EndArray();
  w.Key("b");
  w.BeginObject();
  w.EndObject();
  // Names go through the same escaping as string values, so the quote and the < both change.
  w.Key("c\"<");
  w.BeginArray();
  w.Null();
  w.Bool(true);
  w.Bool(false);
  w.BeginObject();
  w.Key("x");
  // Raw text is copied as it stands, quotes unescaped, so the caller answers for its being valid
  // JSON.
  w.Raw(R"({"pre":"encoded"})");
  w.EndObject();
  w.String("s");
  w.EndArray();
  w.Key("d");
  w.Int(1);
  w.EndObject();
  EXPECT_EQ(w.Str(), R"({"a":[],"b":{},"c\"\u003c":[null,true,false,{"x":{"pre":"encoded"}},"s"],"d":1})");
  EXPECT_TRUE(w.Ok());
}

TEST(WriterStructure, AppendsToAGivenString) {
  std::string out = "prefix:";
  // The writer works on the caller's string itself, as the check on out shows, so out has to
  // outlive w. The seven bytes already there are kept.
  Writer w(out);
  w.BeginArray();
  w.Int(1);
  w.EndArray();
  EXPECT_EQ(out, "prefix:[1]");
}

TEST(WriterStructure, OmittedWhenEmptyMembers) {
  // An empty string, 0 or false drops the whole member, name included, while a negative number
  // such as -3 counts as set. The member "last" shows that dropped ones leave no comma behind.
  auto write = [](std::string_view s, std::int64_t i, std::uint64_t u, bool b) {
    Writer w;
    w.BeginObject();
    w.OptString("s", s);
    w.OptInt("i", i);
    w.OptUint("u", u);
    w.OptBool("b", b);
    w.Key("last");
    w.Int(0);
    w.EndObject();
    return std::move(w).Take();
  };
  EXPECT_EQ(write("", 0, 0, false), R"({"last":0})");
  EXPECT_EQ(write("x", -3, 7, true), R"({"s":"x","i":-3,"u":7,"b":true,"last":0})");
  EXPECT_EQ(write("", 0, 7, false), R"({"u":7,"last":0})");
}

// Boost's parser throws on malformed text, so a mistyped case ends its test instead of passing a
// wrong tree on.
boost::json::value Boost(std::string_view text) { return boost::json::parse(text); }

std::string Relay(const boost::json::value& v) {
  Writer w;
  EXPECT_TRUE(w.Value(v));
  return std::move(w).Take();
}

// Boost keeps members in insertion order, so the sorting is the writer's work. It compares UTF-8
// bytes: B is 0x42, a is 0x61, z is 0x7a, and é starts with 0xc3.
TEST(WriterValue, ObjectMembersSortedByteWiseAtEveryLevel) {
  // Upper case before lower case, a prefix before its extensions, non-ASCII last.
  EXPECT_EQ(Relay(Boost(R"({"b":1,"aa":2,"a":3,"B":4,"\u00e9":5,"z":6})")),
            "{\"B\":4,\"a\":3,\"aa\":2,\"b\":1,\"z\":6,\"\xc3\xa9\":5}");
  EXPECT_EQ(Relay(Boost(R"({"z":[{"y":1,"x":{"d":null,"c":true}},3],"a":{}})")),
            R"({"a":{},"z":[{"x":{"c":true,"d":null},"y":1},3]})");
  // Array elements have a meaningful order and must not be sorted.
  EXPECT_EQ(Relay(Boost(R"([3,1,2])")), "[3,1,2]");
}

TEST(WriterValue, EscapesStringsAndNames) {
  boost::json::object obj;
  obj["<k>"] = "a&b\xe2\x80\xa8";
  // This tree is put together by hand because Boost's parser rejects invalid UTF-8 by default,
  // while operator[] and assignment store the bytes unchecked.
  obj["bad\xff"] = "\xc0";
  EXPECT_EQ(Relay(obj), R"({"\u003ck\u003e":"a\u0026b\u2028","bad\ufffd":"\ufffd"})");
}

TEST(WriterValue, NumbersKeepTheirKind) {
  boost::json::array arr;
  arr.emplace_back(std::int64_t{123456789012345678});
  arr.emplace_back(std::uint64_t{18446744073709551615u});
  arr.emplace_back(std::int64_t{-5});
  arr.emplace_back(1e21);
  arr.emplace_back(0.5);
  // A whole double is written without a fraction, so this reads back as an integer.
  arr.emplace_back(2.0);
  EXPECT_EQ(Relay(arr), "[123456789012345678,18446744073709551615,-5,1e+21,0.5,2]");
}

TEST(WriterValue, NonFiniteInsideFailsTheWriter) {
  boost::json::object obj;
  obj["a"] = boost::json::array{1, std::numeric_limits<double>::infinity()};
  obj["b"] = 2;
  Writer w;
  // Value reports the failure but still finishes the tree: infinity becomes null and member b
  // follows.
  EXPECT_FALSE(w.Value(obj));
  EXPECT_EQ(w.Str(), R"({"a":[1,null],"b":2})");
  EXPECT_EQ(w.Failure().Message(), "json: unsupported value: +Inf");
}

// `depth` arrays, or objects with one member "a", around the number 1; built
// and torn down one level at a time, since Boost's own copy and destructor
// recurse.
class Nested {
 public:
  // Wraps from the inside out: v_ starts as 1 and each pass moves it into a new one-element
  // container, so depth 2 gives [[1]]. All parts use Boost's default storage, which makes each
  // move a handover; with differing storage Boost would copy, and so recurse.
  Nested(std::size_t depth, bool objects) {
    for (std::size_t i = 0; i < depth; ++i) {
      if (objects) {
        boost::json::object o;
        o.emplace("a", std::move(v_));
        v_ = std::move(o);
      } else {
        boost::json::array a;
        a.emplace_back(std::move(v_));
        v_ = std::move(a);
      }
    }
  }
  ~Nested() {
    while (v_.is_array() || v_.is_object()) {
      // The child lives inside v_, so it has to be moved out to a local before the assignment
      // destroys the shell around it. Taking the first element needs no check because the
      // constructor leaves no container empty.
      boost::json::value inner = std::move(v_.is_array() ? v_.get_array()[0] : v_.get_object().begin()->value());
      v_ = std::move(inner);
    }
  }
  const boost::json::value& value() const { return v_; }

 private:
  boost::json::value v_ = 1;
};

TEST(WriterValue, NestingBeyondTheParsersLimitIsRefusedNotRecursedInto) {
  for (const bool objects : {false, true}) {
    const std::string open = objects ? R"({"a":)" : "[", close = objects ? "}" : "]";
    auto repeat = [](const std::string& s, std::size_t n) {
      std::string out;
      for (std::size_t i = 0; i < n; ++i) out += s;
      return out;
    };
    {
      Writer w;
      // The temporary lives to the end of the full expression, so the reference from value() is
      // good for the whole call.
      EXPECT_TRUE(w.Value(Nested(kMaxDepth, objects).value()));
      EXPECT_EQ(w.Str(), repeat(open, kMaxDepth) + "1" + repeat(close, kMaxDepth));
    }
    // One level too many and far too many give the same text, because whatever lies below level
    // kMaxDepth is replaced by a single null.
    for (const std::size_t depth : {kMaxDepth + 1, std::size_t{100'000}}) {
      const Nested nested(depth, objects);
      Writer w;
      EXPECT_FALSE(w.Value(nested.value())) << depth;
      EXPECT_EQ(w.Failure().Message(), "json: nesting deeper than 1000 levels");
      EXPECT_EQ(w.Str(), repeat(open, kMaxDepth) + "null" + repeat(close, kMaxDepth)) << depth;
      // What the writer writes, the parser reads back.
      EXPECT_TRUE(Parse(w.Str())) << depth;
    }
  }
}

TEST(WriterValue, SeparatesFromSurroundingValues) {
  Writer w;
  w.BeginArray();
  // A whole tree counts as one array element, so the commas before [] and 3 come from the outer
  // array.
  w.Value(Boost(R"({"b":1,"a":2})"));
  w.Value(Boost("[]"));
  w.Int(3);
  w.EndArray();
  EXPECT_EQ(w.Str(), R"([{"a":2,"b":1},[],3])");
}

}  // namespace
}  // namespace apigw::json
