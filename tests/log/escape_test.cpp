#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "log/escape.hpp"
#include "log/log.hpp"
#include "log/log_fixture.hpp"
#include "log/testing.hpp"

namespace apigw::log {
namespace {

std::string Escaped(std::string_view text) {
  std::string out;
  AppendEscaped(out, text);
  return out;
}

TEST(Escape, ControlsAndBrokenUTF8BecomeEscapesValidTextStays) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain text, 100% [ok] \\n stays", "plain text, 100% [ok] \\n stays"},
      {"a\nb", "a\\nb"},
      {"a\r\nb", "a\\r\\nb"},
      {"a\tb", "a\\tb"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"\x01\x1f", "\\x01\\x1f"},
      // valid multi-byte sequences of every length
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},  // U+FFFD itself is valid text
      // broken sequences: each bad byte on its own, what follows is read again
      {"\xff\xfe", "\\xff\\xfe"},
      {"\x80", "\\x80"},
      {"\xe2\x82"
       "A",
       "\\xe2\\x82A"},
      {"end\xf0\x9f\x98", "end\\xf0\\x9f\\x98"},
      // overlong forms, surrogates and code points above U+10FFFF
      {"\xc0\x8a", "\\xc0\\x8a"},
      {"\xc1\xbf", "\\xc1\\xbf"},
      {"\xe0\x80\x8a", "\\xe0\\x80\\x8a"},
      {"\xf0\x80\x80\x8a", "\\xf0\\x80\\x80\\x8a"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      // C1 controls and the Unicode line breaks
      {"a\xc2\x85"
       "b",
       "a\\u0085b"},
      {"\xc2\x9b"
       "31m",
       "\\u009b31m"},
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       "a\\u2028b\\u2029"},
      {"\xc2\xa0", "\xc2\xa0"},  // no-break space is plain text
      // bidirectional controls: embeddings, overrides and isolates
      {"abc\xe2\x80\xaetxt.exe", "abc\\u202etxt.exe"},
      {"\xe2\x80\xaa\xe2\x80\xac\xe2\x81\xa6\xe2\x81\xa9", "\\u202a\\u202c\\u2066\\u2069"},
      {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xaa", "\\u2029\xe2\x80\xaf\xe2\x81\xaa"},  // neighbours stay
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Escaped(c.in), c.want) << ::testing::PrintToString(c.in);
}

// Inside key="value" or map[...] a client's text can neither close the value
// nor add a field; everything AppendEscaped does still applies.
TEST(Escape, FieldTextCannotCloseItsQuotesOrBrackets) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"x\" clientIP=\"10.9.9.9\" traceId=\"FORGED", "x\\u0022 clientIP=\\u002210.9.9.9\\u0022 traceId=\\u0022FORGED"},
      {"a] b:[c", "a\\u005d b:[c"},
      {"back\\slash", "back\\u005cslash"},
      {"\\\"", "\\u005c\\u0022"},
      {"\xe2\x80\xae\"\n", "\\u202e\\u0022\\n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FieldEscaped(c.in), c.want) << ::testing::PrintToString(c.in);
  std::string out = "k=\"";
  AppendFieldEscaped(out, "v\"");
  EXPECT_EQ(out, "k=\"v\\u0022");
}

TEST(Escape, InPlaceLeavesTheHeadAlone) {
  std::string s = "HEAD\n ";
  s += "x\ny";
  EscapeFrom(s, 6);
  EXPECT_EQ(s, "HEAD\n x\\ny");
  std::string clean = "nothing to do \xc3\xa9";
  EscapeFrom(clean, 0);
  EXPECT_EQ(clean, "nothing to do \xc3\xa9");
  EscapeFrom(clean, 100);  // past the end: nothing
  EXPECT_EQ(clean, "nothing to do \xc3\xa9");
}

// A value that tries to end the line and write an entry of its own stays on
// its line, on the output and in the history alike; %q output, already
// escaped, is not escaped twice.
TEST_F(LogTest, RequestTextCannotForgeALine) {
  InitNewLogger(Out(), kDebug);
  SetHistoryBuffer(10, 300, kWarning);
  testing::SetClock(&FixedTime);
  const std::string path = "/api/v1\nERROR [2026-12-14 00:00:00.000000] forged line\n/accounts\xff";
  Warning("bad path %s, quoted %q", path, "a\nb");
  const std::string all = Written();
  ASSERT_EQ(std::count(all.begin(), all.end(), '\n'), 1) << all;
  const std::string want =
      "[2024-03-01 08:09:10.123456] bad path /api/v1\\nERROR [2026-12-14 00:00:00.000000] forged "
      "line\\n/accounts\\xff, "
      "quoted \"a\\nb\"";
  EXPECT_TRUE(all.starts_with("WARNING " + want + " [escape_test.cpp => ")) << all;
  const Saved saved = GetHistory();
  ASSERT_EQ(saved.warnings->size(), 1u);
  EXPECT_TRUE(saved.warnings->front().text.starts_with(want)) << saved.warnings->front().text;
}

}  // namespace
}  // namespace apigw::log
