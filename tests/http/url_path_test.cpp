/*
 * Pins down the text helpers a request passes through, as pure functions whose results are
 * compared byte for byte. Path cleaning, percent-decoding and escaping are tested as separate
 * steps, so a rule broken in one of them shows up there alone. The query tests use different
 * decoding rules from the path tests: a plus sign stays a plus in a path but becomes a space in a
 * query value. Broken input also differs: a bad escape fails the whole path, while a bad query
 * pair is merely dropped.
 */
#include "http/url_path.hpp"

#include <gtest/gtest.h>

#include "http/header_key.hpp"
#include "http/query.hpp"

namespace apigw::http {
namespace {

TEST(CleanPath, ResolvesEmptyDotAndDotDotSegmentsKeepingTheTrailingSlash) {
  struct Case {
    std::string_view in, want;
  };
  // Dot-dot at the root has nothing to remove and is absorbed, so "/a/../../b" ends as "/b". Only
  // segments that are exactly "." or ".." are special; "..." and "..c" are ordinary names.
  const Case cases[] = {
      {"", "/"},
      {"/", "/"},
      {"a/b", "/a/b"},
      {"//api/./v1/../v1/accounts", "/api/v1/accounts"},
      {"/api/v1/accounts/", "/api/v1/accounts/"},
      {"/api//v1//", "/api/v1/"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/../..", "/"},
      {"/../../", "/"},
      {"/a/../../b", "/b"},
      {"/.", "/"},
      {"/./", "/"},
      {"/...", "/..."},
      {"/a/.b/..c", "/a/.b/..c"},
      {"*", "/*"},
      {"/abc/def/../../..", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
    // The check must agree with the cleaner: a path counts as clean exactly when cleaning leaves
    // it unchanged. "a/b" becomes "/a/b", so it is not clean.
    EXPECT_EQ(IsCleanPath(c.in), c.in == c.want) << c.in;
    // Cleaning must settle in one pass, or a cleaned path could still be reported as unclean.
    EXPECT_TRUE(IsCleanPath(CleanPath(c.in))) << c.in;
  }
}

TEST(DecodePath, DecodesEscapesAndRejectsBrokenOnes) {
  // An escaped slash decodes to a real one, so after decoding "%2F" can no longer be told from a
  // segment separator.
  EXPECT_EQ(DecodePath("/a%20b/%2F+x").value(), "/a b//+x");
  EXPECT_EQ(DecodePath("/%e2%82%ac").value(), "/\xE2\x82\xAC");
  // The length is given because a plain literal would end at the NUL and the expected string would
  // be just "/".
  EXPECT_EQ(DecodePath("/%00").value(), std::string("/\0", 2));
  for (std::string_view bad : {"/%", "/%2", "/%zz", "/a%g1"}) EXPECT_FALSE(DecodePath(bad)) << bad;
}

TEST(EscapePath, EscapesWhatAPathMayNotCarryInUpperCaseHex) {
  EXPECT_EQ(EscapePath("/api/v1/accounts"), "/api/v1/accounts");
  EXPECT_EQ(EscapePath("/a b/c?d#e"), "/a%20b/c%3Fd%23e");
  EXPECT_EQ(EscapePath("/$&+,:;=@-_.~"), "/$&+,:;=@-_.~");
  // Each byte of a multi-byte character is escaped by itself, so the two bytes of U+00E9 give two
  // escapes.
  EXPECT_EQ(EscapePath("/*\xC3\xA9%"), "/%2A%C3%A9%25");
}

TEST(FirstQueryValues, KeepsTheFirstValueOfEveryKeyInOrder) {
  // The later "b=3" is dropped and b keeps its place at the front. A key without an equals sign
  // and one with nothing after it both give an empty value.
  EXPECT_EQ(FirstQueryValues("b=2&a=1&b=3&c&d=&e=x%20y+z"),
            (std::vector<QueryParam>{{"b", "2"}, {"a", "1"}, {"c", ""}, {"d", ""}, {"e", "x y z"}}));
  EXPECT_EQ(FirstQueryValues(""), std::vector<QueryParam>{});
  // broken pairs are skipped, the rest survive
  EXPECT_EQ(FirstQueryValues("a=%zz&b=1&&c;d=2&%=3&e=%41"), (std::vector<QueryParam>{{"b", "1"}, {"e", "A"}}));
  // invalid UTF-8 passes through as bytes
  EXPECT_EQ(FirstQueryValues("k=%FF%FE"), (std::vector<QueryParam>{{"k", "\xFF\xFE"}}));
}

TEST(FirstQueryValues, ManyKeysStayUniqueAndOrdered) {
  std::string q;
  for (int round = 0; round < 2; ++round) {
    // The second round repeats all 100 keys with the value 1, so a result that let later values
    // win would show "1" below.
    for (int i = 0; i < 100; ++i) q += "k" + std::to_string(i) + "=" + std::to_string(round) + "&";
  }
  const auto params = FirstQueryValues(q);
  ASSERT_EQ(params.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(params[i].key, "k" + std::to_string(i));
    EXPECT_EQ(params[i].value, "0");
  }
}

TEST(CanonicalHeaderKey, UpperCasesWordStartsUnlessTheNameIsInvalid) {
  struct Case {
    std::string_view in, want;
  };
  // An underscore does not start a new word, hence "A_b". A name with a space or a non-ASCII byte
  // comes back untouched rather than partly capitalized.
  const Case cases[] = {
      {"x-forwarded-for", "X-Forwarded-For"},
      {"CONTENT-TYPE", "Content-Type"},
      {"accept", "Accept"},
      {"x--y", "X--Y"},
      {"-x", "-X"},
      {"a_b", "A_b"},
      {"bad name", "bad name"},
      {"x-\xC3\xA9", "x-\xC3\xA9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalHeaderKey(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace apigw::http
