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
  std::int64_t A = 0;
  std::int64_t B = 0;
  std::string Name;
};

constexpr auto kGood = std::tuple{Bind("a", &Pair::A), Bind("b", &Pair::B), Bind("name", &Pair::Name)};
constexpr auto kNameTwice = std::tuple{Bind("a", &Pair::A), Bind("a", &Pair::B)};
// Members are matched without regard to case on read: "Name" would fill both.
constexpr auto kNameTwiceOtherCase = std::tuple{Bind("name", &Pair::Name), Bind("NAME", &Pair::B)};
constexpr auto kFieldTwice = std::tuple{Bind("a", &Pair::A), Bind("b", &Pair::A)};
constexpr auto kNoName = std::tuple{Bind("", &Pair::A)};

static_assert(ValidMembers(kGood));
static_assert(!ValidMembers(kNameTwice));
static_assert(!ValidMembers(kFieldTwice));

TEST(RecordDescription, RefusesListsWhereMembersCannotBeToldApart) {
  EXPECT_TRUE(ValidMembers(kGood));
  EXPECT_FALSE(ValidMembers(kNameTwice));
  EXPECT_FALSE(ValidMembers(kNameTwiceOtherCase));
  EXPECT_FALSE(ValidMembers(kFieldTwice));
  EXPECT_FALSE(ValidMembers(kNoName));
  EXPECT_TRUE(ValidMembers(std::tuple{Bind("nameA", &Pair::Name), Bind("nameB", &Pair::A)}));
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
  std::int64_t Count = 0;
  std::string Note;
  std::int64_t Plain = 0;
};

}  // namespace

template <>
struct Record<Counted> {
  static constexpr std::string_view type_name = "Counted";
  static constexpr auto members = std::tuple{
      Bind<NumberAsText>("count", &Counted::Count),
      Bind("note", &Counted::Note, kOmitEmpty),
      Bind("plain", &Counted::Plain),
  };
};

namespace {

TEST(RecordDescription, OwnCoderWritesAndReadsTheMember) {
  EXPECT_EQ(Marshal(Counted{42, "", 7}), R"({"count":"42","plain":7})");
  Counted back;
  ASSERT_TRUE(Unmarshal(Marshal(Counted{-3, "n", 5}), back));
  EXPECT_EQ(back.Count, -3);
  EXPECT_EQ(back.Note, "n");
  EXPECT_EQ(back.Plain, 5);
  Counted out;
  EXPECT_EQ(Unmarshal(R"({"COUNT":1})", out).error().message(),
            "json: cannot unmarshal number 1 into field count of type numeric text");
}

TEST(RecordDescription, ReadingStopsAtTheFirstMemberThatFails) {
  Counted out{1, "old", 2};
  auto r = Codec<Counted>::Read(*Parse(R"({"count":"9","note":5,"plain":8})"), out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "json: cannot unmarshal number 5 into field note of type string");
  EXPECT_EQ(out.Count, 9);
  EXPECT_EQ(out.Plain, 2);
  EXPECT_EQ(Codec<Counted>::Read(*Parse("[]"), out).error().message(),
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
