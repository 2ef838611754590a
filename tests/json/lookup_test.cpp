/*
 * Checks FindMember, which looks up an object member by name without regard to case and returns a
 * pointer to its value, or null if nothing matches. Each object comes from Parse, so the order of
 * its members is the one that parser leaves.
 */
#include "json/lookup.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "json/parse.hpp"

namespace apigw::json {
namespace {

TEST(FindMember, CaseFoldingAndLastMatchWins) {
  struct Case {
    const char* object;
    const char* name;
    int want;  // the member's value, 0 for no match
  };
  // The last match wins even over an earlier exact one: "name" in {"name":2,"Name":1} gives 1. The
  // pairs @ and `, [ and { differ in the same single bit as upper and lower case letters, so
  // folding by that bit alone would wrongly match them.
  const Case cases[] = {
      {R"({"name":1})", "name", 1},
      {R"({"NAME":1})", "name", 1},
      {R"({"nAmE":1})", "Name", 1},
      {R"({"apiVersion":1})", "apiversion", 1},
      {R"({"id2":1})", "ID2", 1},
      {R"({"Name":1,"name":2})", "name", 2},
      {R"({"name":2,"Name":1})", "name", 1},
      {R"({"x":1,"x":2})", "x", 2},
      {R"({"a":1,"A":2,"a":3})", "a", 3},
      {R"({"a":1,"A":2,"a":3,"A":4})", "a", 4},
      // KELVIN SIGN folds to k, LATIN SMALL LETTER LONG S to s
      {R"({"\u212aind":5})", "kind", 5},
      {R"({"\u212aind":5})", "Kind", 5},
      {R"({"ta\u212a":5})", "tak", 5},
      {R"({"\u017fize":6})", "size", 6},
      {R"({"\u017fIZE":6,"zz":1})", "Size", 6},
      {R"({"kind":1,"\u212aIND":2})", "kind", 2},
      // no match
      {R"({"nam":1})", "name", 0},
      {R"({"namee":1})", "name", 0},
      {R"({"na_e":1})", "name", 0},
      {R"({"@":1})", "`", 0},
      {R"({"[":1})", "{", 0},
      {R"({"\u212a":1})", "t", 0},
      {R"({"\u017f":1})", "t", 0},
      {R"({"\u0131d":1})", "id", 0},  // dotless i
      {R"({"\u0130d":1})", "id", 0},  // dotted capital I
      {R"({"\u00e9":1})", "e", 0},
      {R"({})", "name", 0},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.object);
    ASSERT_TRUE(v) << c.object;
    const boost::json::value* got = FindMember(v->get_object(), c.name);
    if (c.want == 0) {
      EXPECT_EQ(got, nullptr) << c.object << " " << c.name;
    } else {
      ASSERT_NE(got, nullptr) << c.object << " " << c.name;
      EXPECT_EQ(*got, c.want) << c.object << " " << c.name;
    }
  }
}

TEST(FindMember, NonAsciiNamesMatchExactly) {
  auto v = Parse(R"({"caf\u00e9":1,"CAF\u00c9":2})");
  ASSERT_TRUE(v);
  EXPECT_EQ(*FindMember(v->get_object(), "caf\xc3\xa9"), 1);
  // CAF still folds to caf, but the last letter has to agree byte for byte. If it folded too, the
  // later member would win with 2.
  EXPECT_EQ(*FindMember(v->get_object(), "CAF\xc3\xa9"), 1);
}

}  // namespace
}  // namespace apigw::json
