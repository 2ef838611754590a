/*
 * Reads durations, objects and range-checked integers from parsed JSON values, and words the
 * errors for values that do not fit. A reader reports a mismatch through TypeError, which
 * describes the offending value; as the error travels outward through nested records, InMember
 * adds one member name per level.
 */
#include "json/codec.hpp"

#include <cmath>

namespace apigw::json {
namespace {

// The JSON type of a value, as the decoder's messages name it.
std::string Describe(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "bool";
    case boost::json::kind::string: {
      if (!IsBigInteger(v)) return "string";
      // A kept big integer is a number; hostile ones can be megabytes long.
      std::string_view digits = BigIntegerDigits(v);
      return "number " + std::string(digits.substr(0, 40)) + (digits.size() > 40 ? "..." : "");
    }
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
    case boost::json::kind::int64: return "number " + std::to_string(v.get_int64());
    case boost::json::kind::uint64: return "number " + std::to_string(v.get_uint64());
    case boost::json::kind::double_: {
      if (!std::isfinite(v.get_double())) return "number";
      std::string out = "number ";
      AppendDouble(out, v.get_double());
      return out;
    }
  }
  return "value";
}

bool IsNegativeZero(const boost::json::value& v) {
  // Both zeros compare equal to 0, so only the sign bit tells -0.0 from 0.0.
  return v.is_double() && v.get_double() == 0 && std::signbit(v.get_double());
}

}  // namespace

Error TypeError(const boost::json::value& got, std::string_view type_name) {
  std::string msg = "json: cannot unmarshal ";
  msg += Describe(got);
  msg += " into value of type ";
  msg += type_name;
  return Error(std::move(msg));
}

Error InMember(Error inner, std::string_view name) {
  static constexpr std::string_view kValue = " into value of type ";
  static constexpr std::string_view kField = " into field ";
  std::string msg = inner.Message();
  // The innermost member comes first: for "id", "into value of type int64" becomes "into field id
  // of type int64". The enclosing member "role" then finds the field form and is put in front,
  // giving "role.id".
  if (auto at = msg.find(kValue); at != std::string::npos) {
    msg.replace(at, kValue.size(), std::string(kField) + std::string(name) + " of type ");
  } else if (auto at2 = msg.find(kField); at2 != std::string::npos) {
    msg.insert(at2 + kField.size(), std::string(name) + ".");
  } else {
    return inner;  // not a type error: its own text says enough
  }
  return Error(std::move(msg), inner.Kind());
}

Result<const boost::json::object*> ObjectOf(const boost::json::value& v, std::string_view type_name) {
  if (v.is_null()) return nullptr;
  if (!v.is_object()) return Fail(TypeError(v, type_name));
  return &v.get_object();
}

Result<> Codec<boost::json::object>::Read(const boost::json::value& v, boost::json::object& out) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_object()) return Fail(TypeError(v, "object"));
  // Replaces the whole object, unlike the std::map codec, which merges into the entries already
  // there.
  out = v.get_object();
  return {};
}

void DurationText::Write(Writer& w, Duration d) { w.String(FormatDuration(d)); }

Result<> DurationText::Read(const boost::json::value& v, Duration& out) {
  if (v.is_int64()) {
    out = Duration(v.get_int64());
    return {};
  }
  if (v.is_double()) {
    const double d = std::trunc(v.get_double());
    // Converting a double outside the int64 range is undefined, so it is checked first. The upper
    // bound is exclusive because 2^63 is one more than the largest int64. NaN fails the comparison
    // too, and rejected numbers end in the type error below.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      out = Duration(static_cast<std::int64_t>(d));
      return {};
    }
  }
  if (v.is_string()) {
    auto d = ParseDuration(std::string_view(v.get_string().data(), v.get_string().size()));
    if (!d) return Fail(std::move(d.error()));
    out = *d;
    return {};
  }
  return Fail(TypeError(v, "time.Duration"));
}

namespace detail {

Result<std::int64_t> ReadSigned(const boost::json::value& v, std::int64_t min, std::int64_t max,
                                std::string_view type_name) {
  // The bounds are those of the field's type, which makes the caller's narrowing cast lossless:
  // for int8, 127 passes and 128 ends in the type error.
  if (v.is_int64() && v.get_int64() >= min && v.get_int64() <= max) return v.get_int64();
  if (IsNegativeZero(v)) return 0;  // "-0" parses as a double to keep its sign
  return Fail(TypeError(v, type_name));
}

Result<std::uint64_t> ReadUnsigned(const boost::json::value& v, std::uint64_t max, std::string_view type_name) {
  // Boost.JSON's parser stores integers that fit as int64 and only larger ones as uint64, so both
  // kinds are accepted. The sign is tested before the cast, since -1 would otherwise turn into
  // 18446744073709551615.
  if (v.is_int64() && v.get_int64() >= 0 && static_cast<std::uint64_t>(v.get_int64()) <= max) {
    return static_cast<std::uint64_t>(v.get_int64());
  }
  if (v.is_uint64() && v.get_uint64() <= max) return v.get_uint64();
  if (IsNegativeZero(v)) return 0;
  return Fail(TypeError(v, type_name));
}

}  // namespace detail
}  // namespace apigw::json
