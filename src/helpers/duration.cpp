/*
 * Converts between nanosecond counts and text such as 1h2m3.5s. Writing fills a local buffer from
 * its end towards the front, smallest part first, so no length has to be known beforehand, and
 * then appends the filled tail to the caller's string. Reading adds up number-unit pairs as an
 * unsigned magnitude and applies the sign last; text it refuses comes back as an error that quotes
 * the whole input. Both ways work unsigned because the magnitude of the most negative count does
 * not fit a signed 64-bit integer.
 */
#include "helpers/duration.hpp"

#include <cstdint>
#include <limits>

namespace apigw {
namespace {

constexpr std::uint64_t kNano = 1;
constexpr std::uint64_t kMicro = 1000 * kNano;
constexpr std::uint64_t kMilli = 1000 * kMicro;
constexpr std::uint64_t kSecond = 1000 * kMilli;
constexpr std::uint64_t kMinute = 60 * kSecond;
constexpr std::uint64_t kHour = 60 * kMinute;
// 2^63, one above the largest int64 and the magnitude of the smallest; only a negative duration
// may reach it.
constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;

// Writes v / 10^prec's fraction (".125", trailing zeros dropped) at the tail of
// buf ending before w; returns the new start and v / 10^prec.
std::size_t PutFraction(char* buf, std::size_t w, std::uint64_t& v, int prec) {
  // Digits come out lowest first, and print turns true at the first nonzero one: v = 1500000 with
  // prec 6 skips five zeros, writes 5 and the point, and leaves v = 1.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

std::size_t PutInt(char* buf, std::size_t w, std::uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

// How the original platform quotes a duration text inside its errors: bytes
// outside printable ASCII become \xHH.
std::string QuoteDurationText(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += ch;
    }
  }
  out += '"';
  return out;
}

// Returns 0 for an unknown unit, which the caller must rule out before it divides by the result.
std::uint64_t UnitOf(std::string_view u) {
  if (u == "ns") return kNano;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return kMicro;  // u, micro sign, Greek mu
  if (u == "ms") return kMilli;
  if (u == "s") return kSecond;
  if (u == "m") return kMinute;
  if (u == "h") return kHour;
  return 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void AppendDuration(std::string& out, Duration d) {
  char buf[32];
  std::size_t w = sizeof buf;
  const std::int64_t n = d.count();
  const bool neg = n < 0;
  // Negating after the cast to unsigned keeps the smallest int64 valid, where a signed negation
  // would overflow.
  std::uint64_t u = neg ? ~static_cast<std::uint64_t>(n) + 1 : static_cast<std::uint64_t>(n);

  if (u < kSecond) {
    if (u == 0) {
      out += "0s";
      return;
    }
    int prec = 0;
    buf[--w] = 's';
    if (u < kMicro) {
      buf[--w] = 'n';
    } else if (u < kMilli) {
      prec = 3;
      buf[--w] = '\xB5';  // micro sign, UTF-8 C2 B5
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = PutFraction(buf, w, u, prec);
    w = PutInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = PutFraction(buf, w, u, 9);
    // Seconds are written even when 0, and minutes too once there are hours: 3600 s leaves 0 s,
    // then 60 minutes leave 0 m and 1 h, giving 1h0m0s.
    w = PutInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = PutInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = PutInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  out.append(buf + w, sizeof buf - w);
}

std::string FormatDuration(Duration d) {
  std::string out;
  AppendDuration(out, d);
  return out;
}

Result<Duration> ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  auto invalid = [&] { return Fail("time: invalid duration " + QuoteDurationText(orig)); };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration{0};
  if (s.empty()) return invalid();

  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return invalid();

    // Integer part.
    std::uint64_t v = 0;
    std::size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      // Tested before the multiplication, so v * 10 + 9 stays within 64 bits.
      if (v > kMaxMagnitude / 10) return invalid();
      v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (v > kMaxMagnitude) return invalid();
    }
    const bool pre = i > 0;
    s.remove_prefix(i);

    // Fraction: digits beyond what fits are ignored, as the platform does.
    std::uint64_t f = 0;
    // For 1.25s f is 25 and scale 100, so the fraction adds 25 * (1e9 / 100) = 250000000 ns.
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      std::size_t j = 0;
      for (; j < s.size() && IsDigit(s[j]); ++j) {
        if (overflow) continue;
        if (f > (kMaxMagnitude - 1) / 10) {
          overflow = true;
          continue;
        }
        const std::uint64_t y = f * 10 + static_cast<std::uint64_t>(s[j] - '0');
        if (y > kMaxMagnitude) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // A digit on one side of the point is enough: 1.s and .5s pass, a bare point does not.
    if (!pre && !post) return invalid();

    std::size_t k = 0;
    while (k < s.size() && s[k] != '.' && !IsDigit(s[k])) ++k;
    if (k == 0) return Fail("time: missing unit in duration " + QuoteDurationText(orig));
    const std::string_view unit_text = s.substr(0, k);
    s.remove_prefix(k);
    const std::uint64_t unit = UnitOf(unit_text);
    if (unit == 0) {
      return Fail("time: unknown unit " + QuoteDurationText(unit_text) + " in duration " + QuoteDurationText(orig));
    }
    if (v > kMaxMagnitude / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // A double keeps fractions of hours nanosecond-exact.
      v += static_cast<std::uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMaxMagnitude) return invalid();
    }
    total += v;
    if (total > kMaxMagnitude) return invalid();
  }
  if (neg) return Duration{static_cast<std::int64_t>(~total + 1)};
  // A total of 2^63 is valid only with a minus sign, handled above.
  if (total > kMaxMagnitude - 1) return invalid();
  return Duration{static_cast<std::int64_t>(total)};
}

}  // namespace apigw
