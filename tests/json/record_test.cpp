// What the one description of a record guarantees beyond the codec tests: a
// list that two members could not be told apart in does not pass, and a member
// bound with its own coder is written and read by that coder alike.
#include "json/record.hpp"

#include <cstdint>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

namespace apigw::json {
namespace {

struct Pair {
  std::int64_t a = 0;
  std::int64_t b = 0;
  std::string name;
};

constexpr auto kGood = std::tuple{Bind("a", &Pair::a), Bind("b", &Pair::b), Bind("name", &Pair::name)};
constexpr auto kNameTwice = std::tuple{Bind("a", &Pair::a), Bind("a", &Pair::b)};
// Members are matched without regard to case on read: "Name" would fill both.
constexpr auto kNameTwiceOtherCase = std::tuple{Bind("name", &Pair::name), Bind("NAME", &Pair::b)};
constexpr auto kFieldTwice = std::tuple{Bind("a", &Pair::a), Bind("b", &Pair::a)};
constexpr auto kNoName = std::tuple{Bind("", &Pair::a)};

static_assert(ValidMembers(kGood));
static_assert(!ValidMembers(kNameTwice));
static_assert(!ValidMembers(kFieldTwice));

TEST(RecordDescription, RefusesListsWhereMembersCannotBeToldApart) {
  EXPECT_TRUE(ValidMembers(kGood));
  EXPECT_FALSE(ValidMembers(kNameTwice));
  EXPECT_FALSE(ValidMembers(kNameTwiceOtherCase));
  EXPECT_FALSE(ValidMembers(kFieldTwice));
  EXPECT_FALSE(ValidMembers(kNoName));
  EXPECT_TRUE(ValidMembers(std::tuple{Bind("nameA", &Pair::name), Bind("nameB", &Pair::a)}));
}

// A number carried as text: only this coder reads what it writes.
struct NumberAsText {
  static void Write(Writer& w, std::int64_t v) { w.String(std::to_string(v)); }
  static Result<> Read(const boost::json::value& v, std::int64_t& out) {
    if (!v.is_string()) return Fail(TypeError(v, "numeric text"));
    out = std::stoll(std::string(v.get_string()));
    return {};
  }
};

struct Counted {
  std::int64_t count = 0;
  std::string note;
  std::int64_t plain = 0;
};

}  // namespace

template <>
struct Record<Counted> {
  static constexpr std::string_view kTypeName = "Counted";
  static constexpr auto kMembers = std::tuple{
      Bind<NumberAsText>("count", &Counted::count),
      Bind("note", &Counted::note, kOmitEmpty),
      Bind("plain", &Counted::plain),
  };
};

namespace {

TEST(RecordDescription, OwnCoderWritesAndReadsTheMember) {
  EXPECT_EQ(Marshal(Counted{42, "", 7}), R"({"count":"42","plain":7})");
  Counted back;
  ASSERT_TRUE(Unmarshal(Marshal(Counted{-3, "n", 5}), back));
  EXPECT_EQ(back.count, -3);
  EXPECT_EQ(back.note, "n");
  EXPECT_EQ(back.plain, 5);
  Counted out;
  EXPECT_EQ(Unmarshal(R"({"COUNT":1})", out).error().Message(),
            "json: cannot unmarshal number 1 into field count of type numeric text");
}

TEST(RecordDescription, ReadingStopsAtTheFirstMemberThatFails) {
  Counted out{1, "old", 2};
  auto r = Codec<Counted>::Read(*Parse(R"({"count":"9","note":5,"plain":8})"), out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "json: cannot unmarshal number 5 into field note of type string");
  EXPECT_EQ(out.count, 9);
  EXPECT_EQ(out.plain, 2);
  EXPECT_EQ(Codec<Counted>::Read(*Parse("[]"), out).error().Message(),
            "json: cannot unmarshal array into value of type Counted");
}

// Between other members, with the record's omit-empty rules.
TEST(RecordDescription, WritesItsMembersIntoAnObjectAlreadyOpen) {
  Writer w;
  w.BeginObject();
  w.Key("first");
  w.Int(0);
  Codec<Counted>::WriteMembers(w, Counted{1, "", 2});
  w.Key("last");
  w.Bool(true);
  w.EndObject();
  EXPECT_EQ(std::move(w).Take(), R"({"first":0,"count":"1","plain":2,"last":true})");
}

}  // namespace
}  // namespace apigw::json
