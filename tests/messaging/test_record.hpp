// A small record with a JSON codec, for the payload tests.
#pragma once

#include <cstdint>
#include <string>

#include "json/codec.hpp"

namespace apigw::messaging::testing {

struct Rec {
  std::string name;
  std::int64_t count = 0;
  friend bool operator==(const Rec&, const Rec&) = default;
};

}  // namespace apigw::messaging::testing

template <>
struct apigw::json::Codec<apigw::messaging::testing::Rec> {
  static void Write(Writer& w, const apigw::messaging::testing::Rec& r) {
    w.BeginObject();
    Member(w, "name", r.name);
    Member(w, "count", r.count);
    w.EndObject();
  }
  static Result<> Read(const boost::json::value& v, apigw::messaging::testing::Rec& r) {
    // Three outcomes: an error, which is passed on; success holding null, which leaves r as it was
    // and still succeeds; or an object, reached through the second star. The first member that
    // fails to read ends the call with its error.
    auto obj = ObjectOf(v, "testing.Rec");
    if (!obj) return Fail(obj.error());
    if (!*obj) return {};
    if (auto e = ReadMember(**obj, "name", r.name); !e) return e;
    return ReadMember(**obj, "count", r.count);
  }
};
