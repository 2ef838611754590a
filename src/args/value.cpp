/*
 * Converts between option text and typed values, following Go's literal syntax for numbers.
 * ParseText picks a parser by type and stores the result in the matching variant alternative;
 * WrittenForm goes the other way. Both integer parsers share ParseUnsigned, which handles base
 * prefixes and overflow. Floats are checked by FloatSyntax first and only then converted by the C
 * library. Parsers report a TextError and still set their output, to zero or to the nearest limit,
 * so a caller may use the value after an error.
 */
#include "args/value.hpp"

#include <locale.h>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "helpers/format.hpp"

namespace apigw::args {
namespace {

// Maps a character into a..z only if it is an ASCII letter, so the range checks built on it are
// exact. Other characters may change too.
constexpr char Lower(char c) noexcept { return static_cast<char>(c | 0x20); }
constexpr bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Underscores may only sit between digits, or between a base prefix and a digit.
bool UnderscoreOK(std::string_view s) noexcept {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, so "0x_1" passes. "_1" fails at the start, "1__0" at the
    // second underscore and "1_" at the final test.
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (IsDigit(s[i]) || (hex && Lower(s[i]) >= 'a' && Lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // An underscore must be followed by a digit: "1_.5" stops here.
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Unsigned part with base detection; the whole text s0 decides on underscores.
TextError ParseUnsigned(std::string_view s, std::string_view s0, std::uint64_t& out) noexcept {
  out = 0;
  if (s.empty()) return TextError::syntax;
  unsigned base = 10;
  // A leading zero without a letter means octal: "010" is 8 and "08" is a syntax error. A lone "0"
  // leaves no digits and yields 0. A bare "0x" is too short for the prefix branch, so its x is
  // read as an octal digit and rejected.
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The smallest n for which n * base no longer fits. For base 10 it is 1844674407370955162.
  const std::uint64_t cutoff = kMax / base + 1;
  bool underscores = false;
  std::uint64_t n = 0;
  for (const char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (IsDigit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      return TextError::syntax;
    }
    if (d >= base) return TextError::syntax;
    if (n >= cutoff) {
      out = kMax;
      return TextError::range;
    }
    n *= base;
    const std::uint64_t n1 = n + d;
    // Catches the overflow that the cutoff lets through. For 18446744073709551616, n is
    // 1844674407370955161 before the last digit; times 10 it still fits, and adding 6 wraps to 0.
    if (n1 < n) {
      out = kMax;
      return TextError::range;
    }
    n = n1;
  }
  // Needs the whole text, because the prefix is already cut from s and an underscore may follow it
  // directly.
  if (underscores && !UnderscoreOK(s0)) return TextError::syntax;
  out = n;
  return TextError::none;
}

// Go-literal float syntax check; fills `clean` with the text strtod reads.
bool FloatSyntax(std::string_view s, std::string& clean) {
  // Underscores are dropped on the way, since strtod does not accept them: "1_000.5e3" becomes
  // "1000.5e3".
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
  bool hex = false;
  if (i + 2 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    hex = true;
    clean += "0x";
    i += 2;
  }
  bool digits = false, dot = false, underscores = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (dot) return false;
      dot = true;
      clean += c;
    } else if (IsDigit(c) || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      digits = true;
      clean += c;
    } else {
      break;
    }
  }
  if (!digits) return false;
  // In hexadecimal, e is a digit and the loop above has consumed it, so p introduces the exponent.
  // "0x1p-2" is 1 times 2 to the power -2, which is 0.25.
  if (i < s.size() && Lower(s[i]) == (hex ? 'p' : 'e')) {
    clean += s[i++];
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
    bool expDigits = false;
    for (; i < s.size() && (IsDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') {
        underscores = true;
      } else {
        expDigits = true;
        clean += s[i];
      }
    }
    if (!expDigits) return false;
  } else if (hex) {
    return false;  // a hexadecimal mantissa needs its p exponent
  }
  // Trailing text is an error; strtod alone would stop there and accept the part before it.
  if (i != s.size()) return false;
  return !underscores || UnderscoreOK(s);
}

// Length of the common prefix of s and word, ignoring ASCII case.
std::size_t PrefixIgnoreCase(std::string_view s, std::string_view word) noexcept {
  // Only s is folded, so word must be given in lower case.
  std::size_t n = 0;
  while (n < s.size() && n < word.size() && Lower(s[n]) == word[n]) ++n;
  return n;
}

locale_t CLocale() {
  // Created once and kept for the life of the process. It makes the decimal point '.' whatever
  // locale the program has set.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

void AppendFloat(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  // Shortest digits first, then the %g layout of the platform: exponent form
  // when the decimal exponent is below -4 or at least 6.
  char buf[64];
  // Gives the fewest digits that read back as the same double, at most 17 of them, so the buffer
  // is large enough and the error code is not checked.
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const bool neg = sci.starts_with('-');
  if (neg) sci.remove_prefix(1);
  const std::size_t e = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp = 0;
  // from_chars accepts a minus sign but no plus, so a plus is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  if (neg) out += '-';
  // Handled after the sign, so negative zero prints as "-0".
  if (digits == "0") {
    out += '0';
    return;
  }
  // 1234567 has exponent 6 and prints as "1.234567e+06"; the exponent is padded to at least two
  // digits.
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    const int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
    return;
  }
  // The three layouts by example: 0.00012 has dp -3 and gets three zeros after "0."; 100000 has
  // the single digit 1 and dp 6, so five zeros follow; 12.5 has dp 2 and is split after "12".
  const int dp = exp + 1;  // digits before the point
  if (dp <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-dp), '0');
    out += digits;
  } else if (static_cast<std::size_t>(dp) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(dp) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(dp));
    out += '.';
    out.append(digits, static_cast<std::size_t>(dp));
  }
}

}  // namespace

std::string_view TypeWord(ValueType t) noexcept {
  switch (t) {
    case ValueType::string: return "string";
    case ValueType::integer:
    case ValueType::int64: return "int";
    case ValueType::uint64: return "uint";
    case ValueType::float64: return "float";
    case ValueType::boolean: return "";
    case ValueType::duration: return "duration";
  }
  return "value";
}

// Keeps int and int64 apart, although ZeroValue and ParseText store both as std::int64_t.
std::string_view TypeName(ValueType t) noexcept {
  switch (t) {
    case ValueType::string: return "string";
    case ValueType::integer: return "int";
    case ValueType::int64: return "int64";
    case ValueType::uint64: return "uint64";
    case ValueType::float64: return "float64";
    case ValueType::boolean: return "bool";
    case ValueType::duration: return "time.Duration";
  }
  return "<nil>";
}

Value ZeroValue(ValueType t) {
  switch (t) {
    case ValueType::string: return std::string();
    case ValueType::integer:
    case ValueType::int64: return std::int64_t{0};
    case ValueType::uint64: return std::uint64_t{0};
    case ValueType::float64: return 0.0;
    case ValueType::boolean: return false;
    case ValueType::duration: return Duration{0};
  }
  // A type outside the enumeration yields the empty alternative, which WrittenForm prints as
  // "<nil>".
  return {};
}

std::string WrittenForm(const Value& v) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "<nil>"; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(std::uint64_t u) const { return std::to_string(u); }
    std::string operator()(double f) const {
      std::string out;
      AppendFloat(out, f);
      return out;
    }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(Duration d) const { return FormatDuration(d); }
  };
  return std::visit(Visitor{}, v);
}

std::string_view Reason(TextError e) noexcept {
  switch (e) {
    case TextError::none: return "";
    case TextError::syntax: return "parse error";
    case TextError::range: return "value out of range";
  }
  return "";
}

// Takes no sign: "+5" and "-5" are syntax errors.
TextError ParseUint64(std::string_view s, std::uint64_t& out) noexcept { return ParseUnsigned(s, s, out); }

TextError ParseInt64(std::string_view s, std::int64_t& out) noexcept {
  out = 0;
  if (s.empty()) return TextError::syntax;
  const std::string_view s0 = s;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  std::uint64_t un = 0;
  const TextError err = ParseUnsigned(s, s0, un);
  // A range error is not returned here. ParseUnsigned has then set un to its maximum, so one of
  // the two checks below clamps it to the limit for the sign.
  if (err == TextError::syntax) return err;
  constexpr std::uint64_t kCutoff = std::uint64_t{1} << 63;
  if (!neg && un >= kCutoff) {
    out = std::numeric_limits<std::int64_t>::max();
    return TextError::range;
  }
  // The negative side reaches one further: -9223372036854775808 is accepted, while the same digits
  // without the minus clamp to 9223372036854775807.
  if (neg && un > kCutoff) {
    out = std::numeric_limits<std::int64_t>::min();
    return TextError::range;
  }
  // Negating as unsigned avoids signed overflow for the smallest value, whose magnitude has no
  // positive int64 form.
  out = neg ? static_cast<std::int64_t>(0 - un) : static_cast<std::int64_t>(un);
  return TextError::none;
}

TextError ParseFloat64(std::string_view s, double& out) noexcept {
  out = 0;
  if (s.empty()) return TextError::syntax;
  {  // Inf, Infinity (signed) and NaN
    std::string_view t = s;
    double sign = 1;
    std::size_t nsign = 0;
    if (t[0] == '+' || t[0] == '-') {
      sign = t[0] == '-' ? -1 : 1;
      nsign = 1;
      t.remove_prefix(1);
    }
    std::size_t n = PrefixIgnoreCase(t, "infinity");
    // A partial match such as "infi" falls back to "inf". The length check then fails for the
    // leftover letter, and FloatSyntax rejects the text for having no digits.
    if (n > 3 && n < 8) n = 3;
    if ((n == 3 || n == 8) && nsign + n == s.size()) {
      out = sign * std::numeric_limits<double>::infinity();
      return TextError::none;
    }
    if (nsign == 0 && s.size() == 3 && PrefixIgnoreCase(s, "nan") == 3) {
      out = std::numeric_limits<double>::quiet_NaN();
      return TextError::none;
    }
  }
  std::string clean;
  // Building the string can throw, and an exception leaving a noexcept function would end the
  // process.
  try {
    if (!FloatSyntax(s, clean)) return TextError::syntax;
  } catch (...) {
    return TextError::syntax;
  }
  // strtod sets errno on failure but does not clear it on success, so an old ERANGE would be
  // mistaken for a new one.
  errno = 0;
  const double v = strtod_l(clean.c_str(), nullptr, CLocale());
  // ERANGE can also mean underflow, so infinity is tested as well: "1e400" is a range error,
  // "1e-400" reads as 0 without one.
  if (errno == ERANGE && std::isinf(v)) {
    out = v;
    return TextError::range;
  }
  out = v;  // an underflow reads as the nearest representable value, as the platform does
  return TextError::none;
}

TextError ParseBool(std::string_view s, bool& out) noexcept {
  out = false;
  // Only these spellings count; "tRUE" and "yes" are syntax errors and leave out false.
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    out = true;
    return TextError::none;
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return TextError::none;
  return TextError::syntax;
}

// For each listed type, out receives a value of the right alternative even on an error, which
// ParseFlags depends on because it ignores the result. As int64, "abc" stores 0, and
// "99999999999999999999" stores 9223372036854775807 with a range error.
TextError ParseText(ValueType t, std::string_view s, Value& out) {
  switch (t) {
    case ValueType::string: out = std::string(s); return TextError::none;
    case ValueType::integer:
    case ValueType::int64: {
      std::int64_t v = 0;
      const TextError e = ParseInt64(s, v);
      out = v;
      return e;
    }
    case ValueType::uint64: {
      std::uint64_t v = 0;
      const TextError e = ParseUint64(s, v);
      out = v;
      return e;
    }
    case ValueType::float64: {
      double v = 0;
      const TextError e = ParseFloat64(s, v);
      out = v;
      return e;
    }
    case ValueType::boolean: {
      bool v = false;
      const TextError e = ParseBool(s, v);
      out = v;
      return e;
    }
    case ValueType::duration: {
      auto d = ParseDuration(s);
      out = d ? *d : Duration{0};
      return d ? TextError::none : TextError::syntax;
    }
  }
  return TextError::syntax;
}

}  // namespace apigw::args
