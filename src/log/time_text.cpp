/*
 * Formats system clock times as UTC text. Split breaks a time into calendar and clock fields,
 * which both public functions then print: one into a fixed template for the line stamp, the other
 * digit by digit with a fraction of varying length. Both append to the caller's string.
 */
#include "log/time_text.hpp"

#include <cstdint>

namespace apigw::log::detail {
namespace {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;

void AppendDigits(std::string& out, std::int64_t value, int width) {
  char buf[24];
  int n = 0;
  // Negated as unsigned, because the smallest int64 has no positive counterpart.
  std::uint64_t v = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 || n < width);
  if (value < 0) out += '-';
  while (n > 0) out += buf[--n];
}

struct Civil {
  int year;
  unsigned month, day;
  std::int64_t hours, minutes, seconds, nanos;
};

Civil Split(std::chrono::system_clock::time_point t) {
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch());
  // Floor, not truncation, keeps rest non-negative before 1970: 1 ns before the epoch becomes day
  // -1 with 86,399,999,999,999 ns left.
  const auto day = std::chrono::floor<std::chrono::days>(ns);
  const std::chrono::year_month_day ymd{std::chrono::sys_days{day}};
  std::int64_t rest = (ns - day).count();  // 0 <= rest < one day
  Civil c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<unsigned>(ymd.month());
  c.day = static_cast<unsigned>(ymd.day());
  c.nanos = rest % 1'000'000'000;
  rest /= 1'000'000'000;
  c.seconds = rest % 60;
  // For example 29350 seconds: 29350 % 60 = 10, 489 % 60 = 9, 29350 / 3600 = 8, so 08:09:10.
  c.minutes = rest / 60 % 60;
  c.hours = rest / 3600;
  return c;
}

void AppendDateAndClock(std::string& out, const Civil& c, char separator) {
  AppendDigits(out, c.year, 4);
  out += '-';
  AppendDigits(out, c.month, 2);
  out += '-';
  AppendDigits(out, c.day, 2);
  out += separator;
  AppendDigits(out, c.hours, 2);
  out += ':';
  AppendDigits(out, c.minutes, 2);
  out += ':';
  AppendDigits(out, c.seconds, 2);
}

}  // namespace

void AppendLineTime(std::string& out, std::chrono::system_clock::time_point t) {
  // On every stamped line: filled in place rather than digit by digit.
  const Civil c = Split(t);
  // The template below has room for exactly four year digits and no sign.
  if (c.year < 0 || c.year > 9999) {
    AppendDateAndClock(out, c, ' ');
    out += '.';
    AppendDigits(out, c.nanos / 1000, 6);
    return;
  }
  char buf[] = "0000-00-00 00:00:00.000000";
  auto put = [&](int at, std::int64_t v, int width) {
    for (int k = at + width - 1; k >= at; --k, v /= 10) buf[k] = static_cast<char>('0' + v % 10);
  };
  put(0, c.year, 4);
  put(5, c.month, 2);
  put(8, c.day, 2);
  put(11, c.hours, 2);
  put(14, c.minutes, 2);
  put(17, c.seconds, 2);
  put(20, c.nanos / 1000, 6);
  out.append(buf, sizeof buf - 1);
}

void AppendRFC3339Nano(std::string& out, std::chrono::system_clock::time_point t) {
  const Civil c = Split(t);
  AppendDateAndClock(out, c, 'T');
  if (c.nanos != 0) {
    std::string fraction;
    // Padding to nine digits keeps leading zeros: 1,500,000 ns becomes "001500000", then "0015".
    // The value is not zero, so the trimming stops at a digit.
    AppendDigits(fraction, c.nanos, 9);
    while (fraction.back() == '0') fraction.pop_back();
    out += '.';
    out += fraction;
  }
  out += 'Z';
}

}  // namespace apigw::log::detail
