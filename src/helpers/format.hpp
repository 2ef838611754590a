// printf-style formatting with the verbs and the mismatch reports of the
// system's messages: %s %d %v %q %T %x %f %e %g %t %c, flags, width and
// precision; %w prints a wrapped error's message. A value of an unsupported
// verb or a missing argument is reported inline ("%!d(string=x)",
// "%!s(MISSING)", "%!(EXTRA int=1)"), never thrown.
//
// Own types take part by specialising apigw::Formatter<T>:
//   template <> struct Formatter<Foo> {
//     static constexpr std::string_view kTypeName = "pkg.Foo";
//     static void Format(std::string& out, const Foo&);   // its %v text
//   };
#pragma once

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "helpers/error.hpp"

namespace apigw {

template <class T>
struct Formatter;  // specialise for own types

namespace format_detail {

struct Arg {
  enum class Type : std::uint8_t { nil, string, int_, uint, float_, boolean, error, duration, custom };
  Type type = Type::nil;
  std::string_view typeName;  // what %T prints
  union {
    std::string_view s;
    std::int64_t i;
    std::uint64_t u;
    double f;
    bool b;
    const Error* e;
    std::int64_t ns;
    struct {
      const void* p;
      void (*fn)(std::string&, const void*);
    } c;
  };
  Arg() : s() {}
};

template <class T>
concept HasFormatter = requires(std::string& out, const T& v) {
  { Formatter<T>::kTypeName } -> std::convertible_to<std::string_view>;
  Formatter<T>::Format(out, v);
};

template <class T>
constexpr std::string_view SignedName() {
  if constexpr (sizeof(T) == 1) return "int8";
  else if constexpr (sizeof(T) == 2) return "int16";
  else if constexpr (std::is_same_v<T, int>) return "int";
  else if constexpr (sizeof(T) == 4) return "int32";
  else return "int64";
}
template <class T>
constexpr std::string_view UnsignedName() {
  if constexpr (sizeof(T) == 1) return "uint8";
  else if constexpr (sizeof(T) == 2) return "uint16";
  else if constexpr (std::is_same_v<T, unsigned>) return "uint";
  else if constexpr (sizeof(T) == 4) return "uint32";
  else return "uint64";
}

template <class T>
Arg Make(const T& v) {
  Arg a;
  if constexpr (std::is_same_v<T, bool>) {
    a.type = Arg::Type::boolean, a.typeName = "bool", a.b = v;
  } else if constexpr (std::is_same_v<T, char>) {
    a.type = Arg::Type::int_, a.typeName = "int32", a.i = static_cast<unsigned char>(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    a.type = Arg::Type::int_, a.typeName = SignedName<T>(), a.i = v;
  } else if constexpr (std::is_integral_v<T>) {
    a.type = Arg::Type::uint, a.typeName = UnsignedName<T>(), a.u = v;
  } else if constexpr (std::is_floating_point_v<T>) {
    a.type = Arg::Type::float_, a.typeName = sizeof(T) == 4 ? "float32" : "float64", a.f = v;
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    a.type = Arg::Type::string, a.typeName = "string", a.s = std::string_view(v);
  } else if constexpr (std::is_same_v<T, Error>) {
    a.type = Arg::Type::error, a.typeName = "*errors.errorString", a.e = &v;
  } else if constexpr (std::is_same_v<T, std::optional<Error>>) {
    if (v) a.type = Arg::Type::error, a.typeName = "*errors.errorString", a.e = &*v;
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    // stays nil
  } else if constexpr (requires { std::chrono::duration_cast<std::chrono::nanoseconds>(v); }) {
    a.type = Arg::Type::duration, a.typeName = "time.Duration";
    a.ns = std::chrono::duration_cast<std::chrono::nanoseconds>(v).count();
  } else if constexpr (HasFormatter<T>) {
    a.type = Arg::Type::custom, a.typeName = Formatter<T>::kTypeName;
    a.c.p = &v;
    a.c.fn = [](std::string& out, const void* p) { Formatter<T>::Format(out, *static_cast<const T*>(p)); };
  } else {
    static_assert(sizeof(T) == 0, "no Formatter<T> for this argument type");
  }
  return a;
}

// The %v text of any formattable value (used inside containers).
void AppendValue(std::string& out, const Arg& a);

template <class T>
void AppendValueOf(std::string& out, const T& v) {
  AppendValue(out, Make(v));
}

void Append(std::string& out, std::string_view format, std::span<const Arg> args);
ErrorKind KindOf(std::span<const Arg> args);

}  // namespace format_detail

// A map prints as map[k:v k:v] in key order, a list as [a b c].
template <class K, class V, class C, class A>
struct Formatter<std::map<K, V, C, A>> {
  static constexpr std::string_view kTypeName = "map";
  static void Format(std::string& out, const std::map<K, V, C, A>& m) {
    out += "map[";
    bool first = true;
    for (const auto& [k, v] : m) {
      if (!first) out += ' ';
      first = false;
      format_detail::AppendValueOf(out, k);
      out += ':';
      format_detail::AppendValueOf(out, v);
    }
    out += ']';
  }
};
template <class T, class A>
struct Formatter<std::vector<T, A>> {
  static constexpr std::string_view kTypeName = "slice";
  static void Format(std::string& out, const std::vector<T, A>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out += ' ';
      format_detail::AppendValueOf(out, list[i]);
    }
    out += ']';
  }
};

template <class... A>
void AppendSprintf(std::string& out, std::string_view format, const A&... args) {
  const std::array<format_detail::Arg, sizeof...(A)> list{format_detail::Make(args)...};
  format_detail::Append(out, format, list);
}

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  std::string out;
  AppendSprintf(out, format, args...);
  return out;
}

// Builds an error from a format; %w names the wrapped error, whose kind the
// new error keeps.
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  const std::array<format_detail::Arg, sizeof...(A)> list{format_detail::Make(args)...};
  std::string out;
  format_detail::Append(out, format, list);
  return Error(std::move(out), format_detail::KindOf(list));
}

// A client's value as a reply or a log line may repeat it: up to `keep`
// bytes as they are (never cutting a UTF-8 sequence), and beyond that the
// first `keep` bytes, "..." and the full length: "aaaa... (5242880 bytes)".
inline constexpr std::size_t kEchoedBytes = 256;
std::string Abbreviated(std::string_view s, std::size_t keep = kEchoedBytes);

// strconv.Quote-style double-quoted text: escapes, \x for invalid UTF-8.
std::string Quote(std::string_view s);
void AppendQuoted(std::string& out, std::string_view s);

}  // namespace apigw
