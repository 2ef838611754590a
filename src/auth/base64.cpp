#include "auth/base64.hpp"

#include <array>
#include <cstdint>

#include "helpers/format.hpp"

namespace apigw::auth {
namespace {

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> UrlTable() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}
constexpr auto kUrl = UrlTable();

Error Illegal(std::size_t at) { return Errorf("illegal base64 data at input byte %d", at); }

std::string Encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // One byte left gives two characters, two give three. For "M" (0x4D) v is 0x4D0000, so the
  // indices are 19 and 16: "TQ", then "==" when padding is asked for.
  const std::uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
  out += alphabet[v >> 18];
  out += alphabet[(v >> 12) & 63];
  if (rest == 2) out += alphabet[(v >> 6) & 63];
  if (pad) out.append(rest == 1 ? "==" : "=");
  return out;
}

}  // namespace

Result<> DecodeSegment(std::string_view in, std::string& out) {
  // A group of four characters that ends after one holds less than a byte.
  const std::size_t rest = in.size() % 4;
  // This is the exact decoded size, since the writes below go through a raw pointer. Seven
  // characters give 3 + 2 = 5 bytes.
  out.resize(in.size() / 4 * 3 + (rest == 0 ? 0 : rest - 1));
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  auto at = [&](std::size_t i) { return kUrl[static_cast<unsigned char>(in[i])]; };
  // The first invalid character of the group at i, which has one.
  auto invalid_in = [&](std::size_t i) {
    while (at(i) != kInvalid) ++i;
    return Fail(Illegal(i));
  };
  std::size_t i = 0;
  for (; i + 4 <= in.size(); i += 4) {
    const std::uint32_t a = at(i), b = at(i + 1), c = at(i + 2), d = at(i + 3);
    if ((a | b | c | d) & 0x80) return invalid_in(i);  // kInvalid has the high bit, no value does
    const std::uint32_t v = a << 18 | b << 12 | c << 6 | d;
    *o++ = static_cast<unsigned char>(v >> 16);
    *o++ = static_cast<unsigned char>(v >> 8);
    *o++ = static_cast<unsigned char>(v);
  }
  if (rest == 0) return {};
  // Two characters carry 12 bits, of which the top 8 are kept; three carry 18, of which the top 16
  // are kept. "TQ" gives 19 << 6 | 16 = 1232, and 1232 >> 4 is 0x4D.
  std::uint32_t v = 0;
  for (std::size_t k = i; k < in.size(); ++k) {
    if (at(k) == kInvalid) return Fail(Illegal(k));
    v = v << 6 | at(k);
  }
  if (rest == 1) return Fail(Illegal(in.size() - 1));
  // Unused low bits of the last character are tolerated.
  if (rest == 2) {
    *o = static_cast<unsigned char>(v >> 4);
  } else {
    *o++ = static_cast<unsigned char>(v >> 10);
    *o = static_cast<unsigned char>(v >> 2);
  }
  return {};
}

Result<std::string> DecodeSegment(std::string_view segment) {
  std::string out;
  if (auto r = DecodeSegment(segment, out); !r) return Fail(std::move(r.error()));
  return out;
}

std::string EncodeStdBase64(std::string_view bytes) {
  return Encode(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::string EncodeSegment(std::string_view bytes) {
  return Encode(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

}  // namespace apigw::auth
