/*
 * Expands printf-style format strings over a list of type-tagged arguments. Append walks the
 * format, copies literal text, reads flags, width and precision into a Flags value and hands the
 * next argument to PrintArg, which picks a formatter by the argument's type and the verb. The
 * formatters build their text first and leave the width to Pad. A verb that does not suit its
 * argument goes to BadVerb, which reports it in the output together with the value. The quoting
 * helpers also serve the public Quote, and nothing here keeps state between calls.
 */
#include "helpers/format.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "helpers/duration.hpp"
#include "helpers/utf8.hpp"

namespace apigw {
namespace format_detail {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// What a directive holds between % and the verb. precPresent tells %.0f, which asks for no
// decimals, from %f, which takes the default of 6. Append turns a negative * width into minus and
// its absolute value, so the formatters see no negative wid.
struct Flags {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  bool widPresent = false, precPresent = false;
  int wid = 0, prec = 0;
};

// Printable as the original platform judges it, close enough for the code
// points that matter: controls, separators other than ' ', format characters,
// surrogates, private use and non-characters are escaped.
bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r <= 0xA0 || r == 0xAD) return false;
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) || (r >= 0x205F && r <= 0x206F) ||
      r == 0x3000 || r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB))
    return false;
  if (r >= 0xD800 && r <= 0xDFFF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if ((r & 0xFFFE) == 0xFFFE || (r >= 0xFDD0 && r <= 0xFDEF)) return false;
  if (r >= 0xE0000) return false;
  return r <= 0x10FFFF;
}

void AppendEscapedRune(std::string& out, char32_t r, char quote, bool ascii_only) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (ascii_only ? (r < 0x80 && IsPrint(r)) : IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    out += kLowerHex[(r >> 4) & 0xF];
    out += kLowerHex[r & 0xF];
  } else if (r < 0x10000) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kLowerHex[(r >> shift) & 0xF];
  } else {
    out += "\\U";
    for (int shift = 28; shift >= 0; shift -= 4) out += kLowerHex[(r >> shift) & 0xF];
  }
}

void AppendQuotedWith(std::string& out, std::string_view s, bool ascii_only) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    const char32_t r = DecodeRune(s.substr(i), len);
    // U+FFFD with length 1 marks a byte that is not valid UTF-8, and it is written as \xHH so that
    // its value stays visible. A genuine U+FFFD takes three bytes, EF BF BD, and goes on as a
    // normal rune.
    if (r == 0xFFFD && len == 1 && !(s.size() - i >= 3 && s.substr(i, 3) == "\xEF\xBF\xBD")) {
      out += "\\x";
      out += kLowerHex[static_cast<unsigned char>(s[i]) >> 4];
      out += kLowerHex[static_cast<unsigned char>(s[i]) & 0xF];
      ++i;
      continue;
    }
    AppendEscapedRune(out, r, '"', ascii_only);
    i += len;
  }
  out += '"';
}

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    std::size_t len;
    DecodeRune(s.substr(i), len);
    i += len;
  }
  return n;
}

// Pads with spaces (or zeros when asked) to the width, counting runes.
void Pad(std::string& out, std::string_view s, const Flags& sp) {
  if (!sp.widPresent || sp.wid == 0) {
    out += s;
    return;
  }
  const std::size_t n = RuneCount(s);
  // Compared before subtracting, because the sizes are unsigned and a text longer than the width
  // would wrap to a huge fill.
  const std::size_t fill = static_cast<std::size_t>(sp.wid) > n ? sp.wid - n : 0;
  if (sp.minus) {
    out += s;
    out.append(fill, ' ');
  } else {
    out.append(fill, sp.zero ? '0' : ' ');
    out += s;
  }
}

void FormatString(std::string& out, std::string_view s, char32_t verb, const Flags& sp) {
  std::string tmp;
  switch (verb) {
    case 'v':
    case 's':
      if (sp.precPresent) {
        // Precision cuts to that many runes.
        std::size_t i = 0;
        for (int n = 0; n < sp.prec && i < s.size(); ++n) {
          std::size_t len;
          DecodeRune(s.substr(i), len);
          i += len;
        }
        s = s.substr(0, i);
      }
      Pad(out, s, sp);
      return;
    case 'q':
      AppendQuotedWith(tmp, s, sp.plus);
      Pad(out, tmp, sp);
      return;
    case 'x':
    case 'X': {
      const char* digits = verb == 'x' ? kLowerHex : kUpperHex;
      std::size_t n = s.size();
      // Here precision counts input bytes, not output digits: %.2x of abc gives 6162.
      if (sp.precPresent && static_cast<std::size_t>(sp.prec) < n) n = sp.prec;
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && sp.space) tmp += ' ';
        if (sp.sharp && (i == 0 || sp.space)) tmp += verb == 'x' ? "0x" : "0X";
        const auto c = static_cast<unsigned char>(s[i]);
        tmp += digits[c >> 4];
        tmp += digits[c & 0xF];
      }
      Pad(out, tmp, sp);
      return;
    }
    default: break;
  }
}

// Builds the number back to front, digits lowest first, then zero fill, base prefix and sign, and
// reverses it at the end, which is why the prefixes are spelled backwards. %#x of -255 grows as
// ff, ffx0, ffx0- and comes out as -0xff. The caller passes the magnitude in u and its sign in
// neg.
void FormatUnsigned(std::string& out, std::uint64_t u, bool neg, char32_t verb, Flags sp) {
  int base = 10;
  const char* digits = kLowerHex;
  switch (verb) {
    case 'b': base = 2; break;
    case 'o':
    case 'O': base = 8; break;
    case 'x': base = 16; break;
    case 'X': base = 16, digits = kUpperHex; break;
    default: break;
  }
  std::string num;
  if (!(sp.precPresent && sp.prec == 0 && u == 0)) {
    do {
      num += digits[u % base];
      u /= base;
    } while (u > 0);
  }
  // Precision sets a minimum digit count and overrides the 0 flag: %05.2d of 7 gives 07 behind
  // three spaces. Without it the 0 flag fills the width less one place for a sign: %05d of -42
  // needs 4 digits and gives -0042.
  std::size_t min_digits = 0;
  if (sp.precPresent) {
    min_digits = sp.prec;
  } else if (sp.zero && sp.widPresent && !sp.minus) {
    const int sign = (neg || sp.plus || sp.space) ? 1 : 0;
    min_digits = sp.wid > sign ? sp.wid - sign : 0;
  }
  while (num.size() < min_digits) num += '0';
  if (sp.sharp) {
    if (base == 16) num += verb == 'x' ? "x0" : "X0";
    if (base == 8 && num.back() != '0') num += '0';
    if (base == 2) num += "b0";
  }
  if (verb == 'O') num += "o0";
  if (neg) num += '-';
  else if (sp.plus) num += '+';
  else if (sp.space) num += ' ';
  std::string text(num.rbegin(), num.rend());
  sp.zero = false;  // zeros already placed after the sign
  Pad(out, text, sp);
}

void FormatChar(std::string& out, std::uint64_t u, char32_t verb, const Flags& sp) {
  const char32_t r = u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : static_cast<char32_t>(u);
  std::string tmp;
  if (verb == 'c') {
    AppendRune(tmp, r);
  } else {  // 'q'
    tmp += '\'';
    AppendEscapedRune(tmp, r, '\'', sp.plus);
    tmp += '\'';
  }
  Pad(out, tmp, sp);
}

// The digits of v and its decimal exponent, v = 0.d1d2... * 10^(exp+1):
// the shortest that read back as v, or `precision` significant ones.
void Digits(double v, std::optional<int> precision, std::string& digits, int& exp) {
  // Expects a finite v that is not negative, since a minus sign would be dropped, and an empty
  // digits, which it appends to. Scientific precision counts the digits after the point, hence the
  // one less below. 1234.5 is written as 1.2345e+03, from which digits becomes 12345 and exp 3.
  char buf[64];
  auto res = precision ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, *precision - 1)
                       : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, res.ptr - buf);
  const auto e = s.find('e');
  for (char c : s.substr(0, e))
    if (c >= '0' && c <= '9') digits += c;
  exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

void AppendExponent(std::string& out, int exp, char e) {
  out += e;
  out += exp < 0 ? '-' : '+';
  const int a = exp < 0 ? -exp : exp;
  if (a < 10) out += '0';
  out += std::to_string(a);
}

// Floating point text as the original platform prints it. %v and %g with the
// shortest precision switch to exponent form when the exponent is below -4 or
// at least 6 (1e+06); an explicit %g precision sets that threshold instead.
std::string FormatFloatText(double v, char32_t verb, int prec) {
  // These must be caught first: std::to_chars writes them as nan and inf, in which Digits would
  // find no exponent.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  std::string out;
  char buf[512];
  switch (verb) {
    case 'f':
    case 'F': {
      auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, prec < 0 ? 6 : prec);
      out.assign(buf, res.ptr);
      return out;
    }
    case 'e':
    case 'E': {
      auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, prec < 0 ? 6 : prec);
      out.assign(buf, res.ptr);
      // The platform writes at least two exponent digits, like C.
      if (verb == 'E')
        for (auto& c : out)
          if (c == 'e') c = 'E';
      return out;
    }
    default: break;
  }
  // 'g' / 'G' / 'v'
  const bool neg = std::signbit(v);
  // The sign is kept apart in neg, read from signbit so that negative zero prints as -0.
  const double a = std::fabs(v);
  std::string digits;
  int exp = 0;
  if (prec < 0) {
    if (a == 0) {
      digits = "0";
    } else {
      Digits(a, std::nullopt, digits, exp);
    }
  } else {
    Digits(a, prec == 0 ? 1 : prec, digits, exp);
    if (a == 0) exp = 0;
  }
  int eprec = prec < 0 ? 6 : (prec == 0 ? 1 : prec);
  if (prec >= 0 && eprec > static_cast<int>(digits.size()) && static_cast<int>(digits.size()) >= exp + 1)
    eprec = static_cast<int>(digits.size());
  if (prec < 0) eprec = 6;
  if (neg) out += '-';
  // exp is the place of the first digit, 0 for units. 1200 has digits 12 and exp 3, so two zeros
  // are appended; 1234.5 is split after its fourth digit; 0.00012 has exp -4 and gets three zeros
  // between the point and 12. One step smaller, 0.000012 takes exponent form as 1.2e-05.
  if (exp < -4 || exp >= eprec) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    AppendExponent(out, exp, verb == 'G' ? 'E' : 'e');
  } else if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  } else {
    const std::size_t int_len = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
    } else {
      out.append(digits, 0, int_len);
      out += '.';
      out.append(digits, int_len);
    }
  }
  return out;
}

void FormatFloat(std::string& out, double v, char32_t verb, Flags sp) {
  int prec = -1;
  if (sp.precPresent) prec = sp.prec;
  std::string num = FormatFloatText(v, verb == 'v' ? 'g' : verb, prec);
  const bool special = num == "NaN" || num == "+Inf" || num == "-Inf";
  if (num == "+Inf" && !sp.plus) num = sp.space ? " Inf" : "Inf";
  if (!special && num[0] != '-') {
    if (sp.plus) num.insert(num.begin(), '+');
    else if (sp.space) num.insert(num.begin(), ' ');
  }
  if (special) sp.zero = false;
  if (sp.zero && sp.widPresent && !sp.minus && static_cast<int>(num.size()) < sp.wid) {
    const bool has_sign = num[0] == '-' || num[0] == '+' || num[0] == ' ';
    // Zeros go between the sign and the digits: %08.2f of -3.14159 starts as -3.14, 5 characters
    // long, gets three zeros at index 1 and ends as -0003.14.
    num.insert(num.begin() + (has_sign ? 1 : 0), sp.wid - num.size(), '0');
  }
  sp.zero = false;
  Pad(out, num, sp);
}

// PrintArg and BadVerb call each other. This ends after one round because BadVerb asks for v,
// which each argument type accepts.
void BadVerb(std::string& out, char32_t verb, const Arg* a);

void PrintArg(std::string& out, const Arg& a, char32_t verb, const Flags& sp) {
  if (verb == 'T') {
    FormatString(out, a.type == Arg::Type::nil ? std::string_view("<nil>") : a.typeName, 's', sp);
    return;
  }
  switch (a.type) {
    case Arg::Type::nil:
      if (verb == 'v') Pad(out, "<nil>", sp);
      else BadVerb(out, verb, &a);
      return;
    case Arg::Type::boolean:
      if (verb == 'v' || verb == 't') Pad(out, a.b ? "true" : "false", sp);
      else BadVerb(out, verb, &a);
      return;
    case Arg::Type::int_:
    case Arg::Type::uint: {
      const bool neg = a.type == Arg::Type::int_ && a.i < 0;
      const std::uint64_t mag = a.type == Arg::Type::uint ? a.u
                                : neg                     ? ~static_cast<std::uint64_t>(a.i) + 1
                                                          : static_cast<std::uint64_t>(a.i);
      switch (verb) {
        case 'v':
        case 'd': FormatUnsigned(out, mag, neg, 'd', sp); return;
        case 'b':
        case 'o':
        case 'O':
        case 'x':
        case 'X': FormatUnsigned(out, mag, neg, verb, sp); return;
        case 'c':
        // mag has lost the sign, so -65 would print as A; a negative number becomes U+FFFD
        // instead.
        case 'q': FormatChar(out, neg ? 0xFFFD : mag, verb, sp); return;
        default: BadVerb(out, verb, &a); return;
      }
    }
    case Arg::Type::float_:
      switch (verb) {
        case 'v':
        case 'g':
        case 'G':
        case 'e':
        case 'E':
        case 'f':
        case 'F': FormatFloat(out, a.f, verb, sp); return;
        default: BadVerb(out, verb, &a); return;
      }
    case Arg::Type::string:
      if (verb == 'v' || verb == 's' || verb == 'q' || verb == 'x' || verb == 'X') FormatString(out, a.s, verb, sp);
      else BadVerb(out, verb, &a);
      return;
    case Arg::Type::error:
      if (verb == 'v' || verb == 's' || verb == 'w' || verb == 'q' || verb == 'x' || verb == 'X')
        FormatString(out, a.e->Message(), verb == 'w' ? 'v' : verb, sp);
      else BadVerb(out, verb, &a);
      return;
    case Arg::Type::duration:
      // Integer verbs show the nanosecond count and text verbs the duration text: 1.5 ms prints as
      // 1500000 with %d and as 1.5ms with %v.
      if (verb == 'd' || verb == 'x' || verb == 'X' || verb == 'b' || verb == 'o') {
        Arg n;
        n.type = Arg::Type::int_, n.typeName = a.typeName, n.i = a.ns;
        PrintArg(out, n, verb, sp);
      } else if (verb == 'v' || verb == 's' || verb == 'q') {
        FormatString(out, FormatDuration(Duration{a.ns}), verb, sp);
      } else {
        BadVerb(out, verb, &a);
      }
      return;
    case Arg::Type::custom:
      // The text is collected in tmp first, as Pad has to count its runes before it can place the
      // fill.
      if (verb == 'v' || verb == 's') {
        std::string tmp;
        a.c.fn(tmp, a.c.p);
        Pad(out, tmp, sp);
      } else if (verb == 'q') {
        std::string tmp;
        a.c.fn(tmp, a.c.p);
        FormatString(out, tmp, 'q', sp);
      } else {
        BadVerb(out, verb, &a);
      }
      return;
  }
}

void BadVerb(std::string& out, char32_t verb, const Arg* a) {
  out += "%!";
  AppendRune(out, verb);
  out += '(';
  if (a == nullptr || a->type == Arg::Type::nil) {
    out += "<nil>";
  } else {
    out += a->typeName;
    out += '=';
    PrintArg(out, *a, 'v', Flags{});
  }
  out += ')';
}

// Reads a decimal number at format[i..]; returns false when none is there.
bool ParseNum(std::string_view f, std::size_t& i, int& num) {
  const std::size_t start = i;
  num = 0;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    if (num > 1000000) return false;  // absurd widths are refused as the platform does
    num = num * 10 + (f[i] - '0');
    ++i;
  }
  return i > start;
}

// Reads a * width or precision. Only integer arguments within a million either way count;
// otherwise n stays as it was and the caller writes its BADWIDTH or BADPREC report.
bool IntArg(const Arg& a, int& n) {
  if (a.type == Arg::Type::int_ && a.i >= -1000000 && a.i <= 1000000) {
    n = static_cast<int>(a.i);
    return true;
  }
  if (a.type == Arg::Type::uint && a.u <= 1000000) {
    n = static_cast<int>(a.u);
    return true;
  }
  return false;
}

}  // namespace

void AppendValue(std::string& out, const Arg& a) { PrintArg(out, a, 'v', Flags{}); }

// The first error argument with a kind other than generic decides. The verb is not looked at, so
// an error printed with %v passes its kind on just as one with %w does.
ErrorKind KindOf(std::span<const Arg> args) {
  for (const auto& a : args)
    if (a.type == Arg::Type::error && a.e->Kind() != ErrorKind::generic) return a.e->Kind();
  return ErrorKind::generic;
}

// argn moves past an argument even when it could not be used, so later directives keep their own.
// %% uses none, and arguments left at the end are listed in one report: "%d" with 1 and 2 gives
// 1%!(EXTRA int=2).
void Append(std::string& out, std::string_view f, std::span<const Arg> args) {
  std::size_t argn = 0;
  const std::size_t end = f.size();
  std::size_t i = 0;
  while (i < end) {
    const std::size_t lasti = i;
    while (i < end && f[i] != '%') ++i;
    out.append(f.substr(lasti, i - lasti));
    if (i >= end) break;
    ++i;  // skip '%'

    Flags sp;
    for (; i < end; ++i) {
      const char c = f[i];
      if (c == '#') sp.sharp = true;
      else if (c == '0') sp.zero = !sp.minus;
      else if (c == '+') sp.plus = true;
      else if (c == '-') sp.minus = true, sp.zero = false;
      else if (c == ' ') sp.space = true;
      else break;
    }

    if (i < end && f[i] == '*') {
      ++i;
      if (argn < args.size() && IntArg(args[argn], sp.wid)) {
        sp.widPresent = true;
        // A negative * width means left-justified: -5 becomes width 5 with the minus flag, which
        // also rules out zero fill.
        if (sp.wid < 0) sp.wid = -sp.wid, sp.minus = true, sp.zero = false;
      } else {
        out += "%!(BADWIDTH)";
      }
      ++argn;
    } else {
      sp.widPresent = ParseNum(f, i, sp.wid);
    }

    if (i + 1 <= end && i < end && f[i] == '.') {
      ++i;
      if (i < end && f[i] == '*') {
        ++i;
        if (argn < args.size() && IntArg(args[argn], sp.prec)) {
          sp.precPresent = true;
          if (sp.prec < 0) sp.prec = 0, sp.precPresent = false;
        } else {
          out += "%!(BADPREC)";
        }
        ++argn;
      } else {
        // A point without digits still sets a precision, of 0: %.f of 2.7 prints 3.
        ParseNum(f, i, sp.prec);
        sp.precPresent = true;
      }
    }

    // The format ended inside a directive, as in "100%". Leaving the loop still reaches the check
    // for unused arguments below.
    if (i >= end) {
      out += "%!(NOVERB)";
      break;
    }
    std::size_t len;
    const char32_t verb = DecodeRune(f.substr(i), len);
    i += len;

    if (verb == '%') {
      out += '%';
      continue;
    }
    if (argn >= args.size()) {
      out += "%!";
      AppendRune(out, verb);
      out += "(MISSING)";
      continue;
    }
    if (verb == 'w' && args[argn].type != Arg::Type::error) {
      BadVerb(out, verb, &args[argn]);
      ++argn;
      continue;
    }
    PrintArg(out, args[argn], verb, sp);
    ++argn;
  }

  if (argn < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = argn; k < args.size(); ++k) {
      if (k > argn) out += ", ";
      if (args[k].type == Arg::Type::nil) {
        out += "<nil>";
      } else {
        out += args[k].typeName;
        out += '=';
        PrintArg(out, args[k], 'v', Flags{});
      }
    }
    out += ')';
  }
}

}  // namespace format_detail

void AppendQuoted(std::string& out, std::string_view s) { format_detail::AppendQuotedWith(out, s, false); }

std::string Abbreviated(std::string_view s, std::size_t keep) {
  if (s.size() <= keep) return std::string(s);
  // s[cut] is the first byte to be dropped, and it exists because s is longer than keep. While it
  // is a continuation byte the cut moves back: the three bytes of aé with keep 2 are cut to a,
  // giving a... (3 bytes).
  std::size_t cut = keep;
  // Back to the start of a UTF-8 sequence: continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  std::string out(s.substr(0, cut));
  out += "... (";
  out += std::to_string(s.size());
  out += " bytes)";
  return out;
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

}  // namespace apigw
