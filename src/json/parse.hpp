// Parsing of JSON from outside (request bodies, the core's replies, pushes)
// into Boost.JSON values, safe against hostile input:
// - nesting is bounded (kMaxDepth), so nothing downstream recurses without end;
// - strings must be valid UTF-8, \u escapes must pair surrogates;
// - integers that fit 64 bits stay int64/uint64 with every digit (uint64 only
//   above the int64 range); "-0" and every other number become a double,
//   rounded exactly, and a number beyond the double range is refused rather
//   than turned into an infinity (one too small for it becomes 0);
// - when names repeat in an object, the member ends as a decoder reading in
//   document order would leave a record's field (a null changes nothing,
//   objects merge, anything else replaces) and stands where its name last
//   appeared, so a case-insensitive lookup that takes the last match
//   (lookup.hpp) agrees with document order.
// Error texts follow the platform decoder's: "unexpected end of JSON input",
// "invalid character 'x' looking for beginning of value", ...
#pragma once

#include <cstddef>
#include <string_view>

#include <boost/json/value.hpp>

#include "helpers/error.hpp"

namespace apigw::json {

// Deepest nesting of arrays and objects accepted.
inline constexpr std::size_t kMaxDepth = 1000;

struct ParseOptions {
  // Integer literals beyond 64 bits kept digit for digit (see IsBigInteger)
  // instead of becoming doubles; for records that carry such numbers, like
  // an RSA modulus.
  bool keepBigIntegers = false;
};

Result<boost::json::value> Parse(std::string_view text, ParseOptions options = {});

// A kept big integer is a string that starts with a byte no parsed string can
// hold (parsed strings are valid UTF-8); these tell it apart and give its digits.
inline constexpr char kBigIntegerTag = '\xFF';
bool IsBigInteger(const boost::json::value& v);
std::string_view BigIntegerDigits(const boost::json::value& v);

}  // namespace apigw::json
