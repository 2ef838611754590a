/*
 * Checks a parsed JSON body against a record's field list without building anything: a check
 * returns success or its first error. DecodeRecord finds the field for each member and hands the
 * value to DecodeValue, which switches on the kind and calls back into the record, list and object
 * functions, so the recursion goes as deep as the matched values nest. Errors gain member names on
 * the way out through json::InMember. Certificate details get a second pass, because their type
 * depends on a sibling member.
 */
#include "ds/body_decode.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "helpers/duration.hpp"
#include "helpers/format.hpp"
#include "json/codec.hpp"
#include "json/lookup.hpp"
#include "json/writer.hpp"

namespace apigw::ds {
namespace {

std::string_view View(boost::json::string_view s) { return {s.data(), s.size()}; }

// Hostile values can be megabytes long; error texts quote only their start.
std::string_view Shortened(std::string_view s) { return s.size() > 64 ? s.substr(0, 64) : s; }

// -0.0 compares equal to 0, so only the sign bit tells it from 0.0, which the integer kinds
// refuse.
bool IsNegativeZero(const boost::json::value& v) {
  return v.is_double() && v.get_double() == 0 && std::signbit(v.get_double());
}

bool IsDigits(std::string_view s) {
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int TwoDigits(std::string_view s, std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

// A member name of an object keyed by integers: optional sign, decimal
// digits, within 64 bits.
bool IsIntegerKey(std::string_view key) {
  // The digit check works on a copy without the sign, so "+-5" fails there.
  std::string_view digits = key;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !IsDigits(digits)) return false;
  // std::from_chars takes a leading minus but no plus, so "+7" is parsed as "7". A key beyond 64
  // bits, such as "9223372036854775808", comes back with an error code.
  if (key.front() == '+') key.remove_prefix(1);
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), n);
  return ec == std::errc() && end == key.data() + key.size();
}

// The value's %v text in the duration error.
std::string DurationValueText(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "<nil>";
    case boost::json::kind::bool_: return v.get_bool() ? "true" : "false";
    case boost::json::kind::double_: return Sprintf("%v", v.get_double());
    case boost::json::kind::uint64: return std::to_string(v.get_uint64());
    // With DecodeDuration as the caller, arrays and objects end up here: it has already settled
    // integers and strings.
    default: {
      std::string out;
      json::Writer w(out);
      w.Value(v);
      if (out.size() > 64) out = std::string(Shortened(out)) + "...";
      return out;
    }
  }
}

Result<> DecodeDuration(const boost::json::value& v) {
  if (v.is_int64()) return {};
  if (v.is_double()) {
    // Nanoseconds with the fraction cut off; beyond 64 bits there is no
    // duration to cut it to.
    const double d = std::trunc(v.get_double());
    // The lower bound -2^63 fits into 64 bits and the upper bound 2^63 does not, hence the strict
    // comparison. 1500000000.7 is cut to 1500000000 and passes; 1e19 falls through to the error.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) return {};
  }
  if (v.is_string()) {
    if (auto d = ParseDuration(View(v.get_string())); !d) return Fail(d.error());
    return {};
  }
  return Fail(Sprintf("invalid duration %s", DurationValueText(v)));
}

Result<> DecodeDateTime(const boost::json::value& v) {
  if (v.is_null()) return {};
  if (!v.is_string()) return Fail("Time.UnmarshalJSON: input is not a JSON string");
  const std::string_view s = View(v.get_string());
  if (!IsRFC3339(s)) return Fail(Sprintf("parsing time %q: not an RFC 3339 date and time", Shortened(s)));
  return {};
}

Result<> DecodeObject(const boost::json::value& v, const Type& t) {
  if (v.is_null()) return {};
  if (!v.is_object()) return Fail(json::TypeError(v, "map"));
  for (const auto& m : v.get_object()) {
    if (t.integerKeys && !IsIntegerKey(View(m.key()))) {
      return Fail(Sprintf("json: cannot unmarshal number %s into value of type int64", Shortened(View(m.key()))));
    }
    if (auto r = DecodeValue(m.value(), *t.element); !r) return r;
  }
  return {};
}

Result<> DecodeListOf(const boost::json::value& v, const Type& element) {
  if (v.is_null()) return {};
  if (!v.is_array()) return Fail(json::TypeError(v, "array"));
  for (const auto& e : v.get_array()) {
    if (auto r = DecodeValue(e, element); !r) return r;
  }
  return {};
}

// The last non-null member of `obj` matching `name`: what a decoder that
// reads members in order leaves in a scalar field.
const boost::json::value* LastSet(const boost::json::object& obj, std::string_view name) {
  // Nulls are skipped because a null leaves a field as it was: for 2 followed by null, the member
  // holding 2 is returned.
  const boost::json::value* found = nullptr;
  for (const auto& m : obj) {
    if (!m.value().is_null() && json::MemberNameMatches(View(m.key()), name)) found = &m.value();
  }
  return found;
}

// A certificate's "locationDetails"."details" hold the record its
// "locationType" names.
Result<> DecodeLocationDetails(const boost::json::object& certificate) {
  std::int64_t type = 0;
  // DecodeRecord has already accepted the matching locationType members, so a value that is not an
  // int64 here is negative zero. Like a missing member it leaves 0, which has no details record.
  if (const auto* t = LastSet(certificate, "locationType"); t != nullptr && t->is_int64()) type = t->get_int64();
  const RecordSchema* details = CertificateDetailsFor(type);
  if (details == nullptr) return {};
  for (const auto& m : certificate) {
    // Duplicates are checked one by one, so bad details in an earlier locationDetails fail the
    // body even when a later one is good.
    if (!m.value().is_object() || !json::MemberNameMatches(View(m.key()), "locationDetails")) continue;
    for (const auto& d : m.value().get_object()) {
      if (!json::MemberNameMatches(View(d.key()), "details")) continue;
      if (auto r = DecodeRecord(d.value(), *details); !r) {
        return Fail(json::InMember(json::InMember(std::move(r.error()), "details"), "locationDetails"));
      }
    }
  }
  return {};
}

}  // namespace

const Field* FieldFor(const RecordSchema& record, std::string_view key) {
  for (const Field& f : record.fields) {
    // Fields are tried in declared order and the first match wins. An embedded record is searched
    // in place: "healthCheckPath" in routing rules is found inside HealthCheck.
    if (f.Is(kEmbedded)) {
      if (const Field* inner = FieldFor(*f.type->record, key)) return inner;
    } else if (json::MemberNameMatches(key, f.name)) {
      return &f;
    }
  }
  return nullptr;
}

Result<> DecodeRecord(const boost::json::value& v, const RecordSchema& record) {
  if (v.is_null()) return {};
  if (!v.is_object()) return Fail(json::TypeError(v, Sprintf("ds.%s", record.name)));
  const auto& obj = v.get_object();
  bool detailsByLocationType = false;
  for (const auto& m : obj) {
    const Field* f = FieldFor(record, View(m.key()));
    if (f == nullptr) continue;
    // The error carries the field's declared name, not the spelling used in the body.
    if (auto r = DecodeValue(m.value(), *f->type); !r) return Fail(json::InMember(std::move(r.error()), f->name));
    detailsByLocationType = detailsByLocationType || f->Is(kDetailsByLocationType);
  }
  // Left until the loop is done, since locationType may stand after locationDetails in the body.
  if (detailsByLocationType) return DecodeLocationDetails(obj);
  return {};
}

Result<> DecodeList(const boost::json::value& v, const RecordSchema& record) {
  if (v.is_null()) return {};
  if (!v.is_array()) return Fail(json::TypeError(v, Sprintf("[]ds.%s", record.name)));
  for (const auto& e : v.get_array()) {
    if (auto r = DecodeRecord(e, record); !r) return r;
  }
  return {};
}

Result<> DecodeValue(const boost::json::value& v, const Type& t) {
  switch (t.kind) {
    case Kind::integer:
    case Kind::nanoseconds:
      // 1.0 is a double and a number above the signed range is not held as int64, so both are
      // refused.
      if (v.is_null() || v.is_int64() || IsNegativeZero(v)) return {};
      return Fail(json::TypeError(v, "int64"));
    case Kind::byte:
      if (v.is_null() || IsNegativeZero(v) || (v.is_int64() && v.get_int64() >= 0 && v.get_int64() <= 255)) return {};
      return Fail(json::TypeError(v, "uint8"));
    case Kind::number:
      if (v.is_null() || v.is_number()) return {};
      return Fail(json::TypeError(v, "float64"));
    case Kind::text:
      if (v.is_null() || v.is_string()) return {};
      return Fail(json::TypeError(v, "string"));
    case Kind::boolean:
      if (v.is_null() || v.is_bool()) return {};
      return Fail(json::TypeError(v, "bool"));
    case Kind::dateTime: return DecodeDateTime(v);
    case Kind::duration: return DecodeDuration(v);
    case Kind::any: return {};
    case Kind::list: return DecodeListOf(v, *t.element);
    case Kind::object: return DecodeObject(v, t);
    case Kind::record: return DecodeRecord(v, *t.record);
  }
  return {};
}

bool IsRFC3339(std::string_view s) {
  // 2006-01-02T15:04:05
  if (s.size() < 20) return false;
  // The length is at least 20, so the fixed positions exist. Digits are checked before TwoDigits
  // reads them, as it does no checking of its own.
  if (!IsDigits(s.substr(0, 4)) || s[4] != '-' || !IsDigits(s.substr(5, 2)) || s[7] != '-' ||
      !IsDigits(s.substr(8, 2)) || s[10] != 'T' || !IsDigits(s.substr(11, 2)) || s[13] != ':' ||
      !IsDigits(s.substr(14, 2)) || s[16] != ':' || !IsDigits(s.substr(17, 2))) {
    return false;
  }
  const int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + TwoDigits(s, 2);
  const int month = TwoDigits(s, 5), day = TwoDigits(s, 8);
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  // The month is already within 1 to 12, so the index stays within 0 to 11. 2024-02-29 passes with
  // 28 + 1 days; 1900-02-29 fails, as 1900 is not a leap year.
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  // A leap second, written as 60, is refused.
  if (TwoDigits(s, 11) > 23 || TwoDigits(s, 14) > 59 || TwoDigits(s, 17) > 59) return false;

  // With 20 characters or more, at least one is left here, so front() is valid.
  std::string_view rest = s.substr(19);
  if (rest.front() == '.') {
    std::size_t n = 1;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    // A dot needs a digit after it. Once the fraction is removed the rest may be empty, which
    // fails both tests below.
    if (n == 1) return false;
    rest.remove_prefix(n);
  }
  if (rest == "Z") return true;
  // ±hh:mm
  return rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && IsDigits(rest.substr(1, 2)) && rest[3] == ':' &&
         IsDigits(rest.substr(4, 2)) && TwoDigits(rest, 1) <= 23 && TwoDigits(rest, 4) <= 59;
}

}  // namespace apigw::ds
