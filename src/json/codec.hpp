// The gateway's JSON module: records and values to JSON text and back.
//
// Codec<T> is the one place a type says how it is written and read:
//   static void Write(Writer&, const T&);
//   static Result<> Read(const boost::json::value&, T&);
// It is given here for text, booleans, integers, double, Boost.JSON values
// and objects, and for vector / map / optional of any type that has one.
// Records specialise it with Member/OptMember in declared member order and
// ObjectOf + ReadMember for decoding:
//
//   template <> struct Codec<ErrorMsg> {
//     static void Write(Writer& w, const ErrorMsg& e) {
//       w.BeginObject();
//       OptMember(w, "traceId", e.traceId);
//       ...
//       w.EndObject();
//     }
//     static Result<> Read(const boost::json::value& v, ErrorMsg& e) {
//       auto obj = ObjectOf(v, "ErrorMsg");
//       if (!obj) return Fail(obj.error());
//       if (*obj == nullptr) return {};  // null: the record stays as it is
//       if (auto r = ReadMember(**obj, "traceId", e.traceId); !r) return r;
//       ...
//     }
//   };
//
// Decoding follows the platform decoder: members matched case-insensitively
// (lookup.hpp), unknown members ignored, an absent member leaves its field
// alone. A JSON null leaves scalars and records unchanged and empties a
// vector, map, object, optional or value. Integers are read strictly: an
// integer field takes a JSON number written without fraction or exponent,
// within the field type's range ("-0" reads as 0); "1.0", "1e2", "1.5", text
// and numbers out of range are type errors. A double field takes any number.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "helpers/duration.hpp"
#include "helpers/error.hpp"
#include "json/lookup.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"

namespace apigw::json {

template <class T>
struct Codec;

// "json: cannot unmarshal string into value of type int64": `got` does not
// fit a field of type `type_name`.
Error TypeError(const boost::json::value& got, std::string_view type_name);

// An error met inside member `name`, with the member named in its text:
// "json: cannot unmarshal string into field role.id of type int64".
Error InMember(Error inner, std::string_view name);

// The object a record is read from: nullptr for JSON null (the record stays
// as it is), a type error for anything else that is not an object.
Result<const boost::json::object*> ObjectOf(const boost::json::value& v, std::string_view type_name);

namespace detail {

Result<std::int64_t> ReadSigned(const boost::json::value& v, std::int64_t min, std::int64_t max,
                                std::string_view type_name);
Result<std::uint64_t> ReadUnsigned(const boost::json::value& v, std::uint64_t max, std::string_view type_name);

template <class T>
constexpr std::string_view IntegerName() {
  if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return "int8";
    else if constexpr (sizeof(T) == 2) return "int16";
    else if constexpr (sizeof(T) == 4) return "int32";
    else return "int64";
  } else {
    if constexpr (sizeof(T) == 1) return "uint8";
    else if constexpr (sizeof(T) == 2) return "uint16";
    else if constexpr (sizeof(T) == 4) return "uint32";
    else return "uint64";
  }
}

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> &&
                  !std::same_as<T, char16_t> && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

}  // namespace detail

template <>
struct Codec<std::string> {
  static void Write(Writer& w, const std::string& v) { w.String(v); }
  static Result<> Read(const boost::json::value& v, std::string& out) {
    if (v.is_null()) return {};
    if (!v.is_string()) return Fail(TypeError(v, "string"));
    out.assign(v.get_string().data(), v.get_string().size());
    return {};
  }
};

template <>
struct Codec<bool> {
  static void Write(Writer& w, bool v) { w.Bool(v); }
  static Result<> Read(const boost::json::value& v, bool& out) {
    if (v.is_null()) return {};
    if (!v.is_bool()) return Fail(TypeError(v, "bool"));
    out = v.get_bool();
    return {};
  }
};

template <detail::Integer T>
struct Codec<T> {
  static void Write(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>) {
      w.Int(v);
    } else {
      w.Uint(v);
    }
  }
  static Result<> Read(const boost::json::value& v, T& out) {
    if (v.is_null()) return {};
    if constexpr (std::is_signed_v<T>) {
      auto r =
          detail::ReadSigned(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), detail::IntegerName<T>());
      if (!r) return Fail(std::move(r.error()));
      out = static_cast<T>(*r);
    } else {
      auto r = detail::ReadUnsigned(v, std::numeric_limits<T>::max(), detail::IntegerName<T>());
      if (!r) return Fail(std::move(r.error()));
      out = static_cast<T>(*r);
    }
    return {};
  }
};

template <>
struct Codec<double> {
  // A NaN or infinity makes the writer fail (Writer::Ok).
  static void Write(Writer& w, double v) { w.Double(v); }
  static Result<> Read(const boost::json::value& v, double& out) {
    if (v.is_null()) return {};
    if (v.is_double()) {
      out = v.get_double();
    } else if (v.is_int64()) {
      out = static_cast<double>(v.get_int64());
    } else if (v.is_uint64()) {
      out = static_cast<double>(v.get_uint64());
    } else {
      return Fail(TypeError(v, "float64"));
    }
    return {};
  }
};

// Any JSON value, taken unchanged; written with sorted object members.
template <>
struct Codec<boost::json::value> {
  static void Write(Writer& w, const boost::json::value& v) { w.Value(v); }
  static Result<> Read(const boost::json::value& v, boost::json::value& out) {
    out = v;
    return {};
  }
};

// A map from text to any JSON value.
template <>
struct Codec<boost::json::object> {
  static void Write(Writer& w, const boost::json::object& v) { w.Value(v); }
  static Result<> Read(const boost::json::value& v, boost::json::object& out);
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
  static void Write(Writer& w, const std::vector<T, A>& list) {
    w.BeginArray();
    for (const auto& e : list) Codec<T>::Write(w, e);
    w.EndArray();
  }
  static Result<> Read(const boost::json::value& v, std::vector<T, A>& out) {
    if (v.is_null()) {
      out.clear();
      return {};
    }
    if (!v.is_array()) return Fail(TypeError(v, "array"));
    std::vector<T, A> list;
    list.reserve(v.get_array().size());
    for (const auto& e : v.get_array()) {
      T item{};
      if (auto r = Codec<T>::Read(e, item); !r) return r;
      list.push_back(std::move(item));
    }
    out = std::move(list);
    return {};
  }
};

// Written with its keys in order; read member by member into the map, so a
// repeated name keeps its last value and entries already there stay.
template <class T, class C, class A>
struct Codec<std::map<std::string, T, C, A>> {
  static void Write(Writer& w, const std::map<std::string, T, C, A>& m) {
    w.BeginObject();
    for (const auto& [k, v] : m) {
      w.Key(k);
      Codec<T>::Write(w, v);
    }
    w.EndObject();
  }
  static Result<> Read(const boost::json::value& v, std::map<std::string, T, C, A>& out) {
    if (v.is_null()) {
      out.clear();
      return {};
    }
    if (!v.is_object()) return Fail(TypeError(v, "object"));
    for (const auto& m : v.get_object()) {
      T item{};
      if (auto r = Codec<T>::Read(m.value(), item); !r) return r;
      out.insert_or_assign(std::string(m.key().data(), m.key().size()), std::move(item));
    }
    return {};
  }
};

// Absent, or a value: written as null when empty.
template <class T>
struct Codec<std::optional<T>> {
  static void Write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::Write(w, *v);
    } else {
      w.Null();
    }
  }
  static Result<> Read(const boost::json::value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    if (!out) out.emplace();
    return Codec<T>::Read(v, *out);
  }
};

// A duration as text ("1.5s"); read from that text or from nanoseconds as a
// number, a fraction cut off. Not Codec<Duration>: elsewhere a duration may be
// plain nanoseconds.
struct DurationText {
  static void Write(Writer& w, Duration d);
  static Result<> Read(const boost::json::value& v, Duration& out);
};

// Empty in the sense of "omitted when empty": false, 0, empty text, list or
// map, an absent optional, a null value. Records are never empty.
template <class T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    return v.is_null();
  } else if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;
  }
}

// A record member.
template <class T>
void Member(Writer& w, std::string_view key, const T& v) {
  w.Key(key);
  Codec<T>::Write(w, v);
}

// A record member that is left out when empty.
template <class T>
void OptMember(Writer& w, std::string_view key, const T& v) {
  if (!IsEmpty(v)) Member(w, key, v);
}

// Reads the member of `obj` that matches `name` (FindMember) into `field`;
// an absent member leaves the field as it is.
template <class T>
Result<> ReadMember(const boost::json::object& obj, std::string_view name, T& field) {
  const boost::json::value* v = FindMember(obj, name);
  if (v == nullptr) return {};
  if (auto r = Codec<T>::Read(*v, field); !r) return Fail(InMember(std::move(r.error()), name));
  return {};
}

// The JSON text of `v`. A NaN or infinity inside comes out as null; use
// TryMarshal where such a value can occur.
template <class T>
std::string Marshal(const T& v) {
  Writer w;
  Codec<T>::Write(w, v);
  return std::move(w).Take();
}

// The JSON text of `v`, or "json: unsupported value: NaN" (or +Inf, -Inf).
template <class T>
Result<std::string> TryMarshal(const T& v) {
  Writer w;
  Codec<T>::Write(w, v);
  if (!w.Ok()) return Fail(w.Failure());
  return std::move(w).Take();
}

// Parses `bytes` and reads the value into `out`. On any error `out` is left
// exactly as it was.
template <class T>
Result<> Unmarshal(std::string_view bytes, T& out) {
  auto v = Parse(bytes);
  if (!v) return Fail(std::move(v.error()));
  T decoded = out;
  if (auto r = Codec<T>::Read(*v, decoded); !r) return r;
  out = std::move(decoded);
  return {};
}

}  // namespace apigw::json
