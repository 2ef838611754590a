// Any bytes as a logged value: the escaped text holds no control character,
// no invalid UTF-8 and no Unicode line break, so it stays one line; text that
// needs no escape comes out unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "helpers/utf8.hpp"
#include "log/escape.hpp"

namespace {

// Whether s is valid UTF-8 without C0, DEL, C1, U+2028 or U+2029.
bool OneLineText(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) return false;
      ++i;
      continue;
    }
    char32_t r = 0;
    const std::size_t n =
        apigw::Utf8SequenceLength(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i, &r);
    if (n == 0 || (r >= 0x80 && r <= 0x9F) || r == 0x2028 || r == 0x2029) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string out;
  apigw::log::AppendEscaped(out, text);
  if (!OneLineText(out)) std::abort();
  if (OneLineText(text) != (out == text)) std::abort();

  std::string line = "HEAD\n";
  line += text;
  apigw::log::EscapeFrom(line, 5);
  if (line != "HEAD\n" + out) std::abort();
  return 0;
}
