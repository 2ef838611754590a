// A record described once: its members in wire order, each a JSON name bound
// to a data member. The description writes the record, reads it, and is what
// the rule check and the API document walk for the records that have them.
//
//   template <>
//   struct Record<ds::ErrorMsg> {
//     static constexpr std::string_view kTypeName = "ds.ErrorMsg";
//     static constexpr auto kMembers = std::tuple{
//         Bind("traceId", &ds::ErrorMsg::traceId, kOmitEmpty),
//         Bind("errorCode", &ds::ErrorMsg::errorCode, kOmitEmpty),
//         Bind<AudienceCodec>("aud", &JWTClaims::audience),  // a codec of its own
//     };
//   };
//
// Such a record gets its Codec from here: written member by member in that
// order (kOmitEmpty ones left out when empty, see IsEmpty; WriteMembers
// writes them into an object already open), read as Codec's
// header says (names without regard to case, unknown members ignored, absent
// ones left alone, JSON null leaves the record as it is). A name listed twice,
// also in another letter case, or a member bound twice does not compile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "json/codec.hpp"

namespace apigw::json {

enum MemberFlag : std::uint8_t {
  kOmitEmpty = 1,     // left out when written with its empty value
  kUndocumented = 2,  // internal: the API document does not show it
};

// One member of a record: JSON name, data member, how it is written and read
// (Coder: Codec<Type> unless bound with one of its own), and what only the
// rule check (rules) and the API document (doc) read.
template <class R, class M, class C>
struct Bound {
  using Owner = R;
  using Type = M;
  using Coder = C;

  std::string_view name;
  M R::*field;
  std::uint8_t flags = 0;
  std::string_view rules = {};
  std::string_view doc = {};

  constexpr bool Is(MemberFlag f) const { return (flags & f) != 0; }
  constexpr Bound Rules(std::string_view r) const {
    Bound b = *this;
    b.rules = r;
    return b;
  }
  constexpr Bound Doc(std::string_view d) const {
    Bound b = *this;
    b.doc = d;
    return b;
  }
};

template <class C = void, class R, class M>
constexpr auto Bind(std::string_view name, M R::*field, std::uint8_t flags = 0) {
  using Coder = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
  return Bound<R, M, Coder>{name, field, flags};
}

// Specialised for every described record (see the top of this file).
template <class T>
struct Record;

template <class T>
concept Described = requires {
  { Record<T>::kTypeName } -> std::convertible_to<std::string_view>;
  Record<T>::kMembers;
};

namespace detail {

constexpr char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

template <class A, class B>
constexpr bool SameMember(const A& a, const B& b) {
  if constexpr (std::is_same_v<typename A::Owner, typename B::Owner> &&
                std::is_same_v<typename A::Type, typename B::Type>) {
    return a.field == b.field;
  } else {
    return false;
  }
}

}  // namespace detail

// Whether a member list can describe a record: no empty name, no two names
// that a reader could not tell apart (letter case aside), no data member bound
// twice. Described records are checked when their Codec is used.
template <class... B>
constexpr bool ValidMembers(const std::tuple<B...>& members) {
  bool ok = true;
  std::apply(
      [&](const auto&... a) {
        auto against = [&](const auto& x) {
          int names = 0;
          int fields = 0;
          std::apply(
              [&](const auto&... b) {
                ((names += detail::SameName(x.name, b.name), fields += detail::SameMember(x, b)), ...);
              },
              members);
          if (x.name.empty() || names != 1 || fields != 1) ok = false;
        };
        (against(a), ...);
      },
      members);
  return ok;
}

// Calls f(bound) for every member of T's description, in order.
template <Described T, class F>
constexpr void ForEachMember(F&& f) {
  std::apply([&](const auto&... b) { (f(b), ...); }, Record<T>::kMembers);
}

// Reads member `name` of `obj` with Coder C; an absent member leaves the field
// as it is.
template <class C, class T>
Result<> ReadMemberWith(const boost::json::object& obj, std::string_view name, T& field) {
  const boost::json::value* v = FindMember(obj, name);
  if (v == nullptr) return {};
  if (auto r = C::Read(*v, field); !r) return Fail(InMember(std::move(r.error()), name));
  return {};
}

template <Described T>
struct Codec<T> {
  static_assert(ValidMembers(Record<T>::kMembers), "a JSON name or a data member is listed twice");

  static void Write(Writer& w, const T& v) {
    w.BeginObject();
    WriteMembers(w, v);
    w.EndObject();
  }

  // The members alone, into an object w has open: for a report that
  // continues one record with the members of another.
  static void WriteMembers(Writer& w, const T& v) {
    ForEachMember<T>([&](const auto& b) {
      const auto& field = v.*(b.field);
      if (b.Is(kOmitEmpty) && IsEmpty(field)) return;
      w.Key(b.name);
      std::remove_cvref_t<decltype(b)>::Coder::Write(w, field);
    });
  }

  static Result<> Read(const boost::json::value& v, T& out) {
    auto obj = ObjectOf(v, Record<T>::kTypeName);
    if (!obj) return Fail(std::move(obj.error()));
    if (*obj == nullptr) return {};
    return ReadMembers(**obj, out);
  }

  // The members of an object already known to be one.
  static Result<> ReadMembers(const boost::json::object& obj, T& out) {
    Result<> r;
    std::apply(
        [&](const auto&... b) {
          // Stops at the first member that fails.
          (void)((r = ReadMemberWith<typename std::remove_cvref_t<decltype(b)>::Coder>(obj, b.name, out.*(b.field)),
                  r.has_value()) &&
                 ...);
        },
        Record<T>::kMembers);
    return r;
  }
};

}  // namespace apigw::json
