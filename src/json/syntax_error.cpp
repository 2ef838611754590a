/*
 * Walks a JSON text once from its start and words the first syntax error it meets; an empty string
 * means the grammar holds. Parse asks for this only after its parser has refused the text, and
 * falls back to other messages when nothing is found here, since nesting depth and number range
 * are not judged. One loop tracks what may come next and which containers are open, while helpers
 * consume strings, numbers and literals. They all advance one shared cursor and return an empty
 * string on success, so the first non-empty result ends the walk.
 */
#include "json/syntax_error.hpp"

#include <vector>

#include "helpers/utf8.hpp"

namespace apigw::json::detail {
namespace {

constexpr std::string_view kEnd = "unexpected end of JSON input";

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Returns -1 for a byte that is no hex digit, which Hex4 turns into an error.
int HexValue(unsigned char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Invalid(unsigned char c, std::string_view context) {
  std::string out = "invalid character ";
  out += QuoteChar(c);
  out += ' ';
  out += context;
  return out;
}

// One pass over the text with the decoder's states; iterative, so hostile
// nesting costs memory in `open`, never stack.
class Scanner {
 public:
  // Bytes are read as unsigned so that those from 0x80 up compare above the ASCII range instead of
  // as negative chars. The text is borrowed and must outlive the scanner.
  explicit Scanner(std::string_view text) : p_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()) {}

  std::string Run() {
    // The OrClose states hold only right after an opening bracket, where an empty container may
    // close. After a comma the plain state applies, so "[1,]" fails at ']' as "looking for
    // beginning of value".
    enum class State { valueOrClose, value, keyOrClose, key, colon, afterValue };
    State st = State::value;
    std::vector<char> open;  // '{' or '[' per enclosing container
    std::string err;
    for (;;) {
      while (i_ < n_ && IsSpace(p_[i_])) ++i_;
      // Input may end only after a complete value with nothing open: "1" passes, while "", "[1"
      // and a text of blanks alone give kEnd.
      if (i_ == n_) return st == State::afterValue && open.empty() ? std::string() : std::string(kEnd);
      const unsigned char c = p_[i_];
      switch (st) {
        case State::valueOrClose:
          if (c == ']') {
            ++i_, open.pop_back(), st = State::afterValue;
            continue;
          }
          [[fallthrough]];
        case State::value:
          if (c == '{') {
            ++i_, open.push_back('{'), st = State::keyOrClose;
          } else if (c == '[') {
            ++i_, open.push_back('['), st = State::valueOrClose;
          } else if (c == '"') {
            err = String();
            if (!err.empty()) return err;
            st = State::afterValue;
          } else if (c == '-' || IsDigit(c)) {
            err = Number();
            if (!err.empty()) return err;
            st = State::afterValue;
          } else if (c == 't' || c == 'f' || c == 'n') {
            err = Literal(c == 't' ? "true" : c == 'f' ? "false" : "null");
            if (!err.empty()) return err;
            st = State::afterValue;
          } else {
            return Invalid(c, "looking for beginning of value");
          }
          continue;
        case State::keyOrClose:
          if (c == '}') {
            ++i_, open.pop_back(), st = State::afterValue;
            continue;
          }
          [[fallthrough]];
        case State::key:
          if (c != '"') return Invalid(c, "looking for beginning of object key string");
          err = String();
          if (!err.empty()) return err;
          st = State::colon;
          continue;
        case State::colon:
          if (c != ':') return Invalid(c, "after object key");
          ++i_, st = State::value;
          continue;
        case State::afterValue:
          if (open.empty()) return Invalid(c, "after top-level value");
          if (open.back() == '{') {
            if (c == ',') {
              ++i_, st = State::key;
            } else if (c == '}') {
              // The state stays afterValue, because a closed container is itself a finished value
              // of the one around it.
              ++i_, open.pop_back();
            } else {
              return Invalid(c, "after object key:value pair");
            }
          } else {
            if (c == ',') {
              ++i_, st = State::value;
            } else if (c == ']') {
              ++i_, open.pop_back();
            } else {
              return Invalid(c, "after array element");
            }
          }
          continue;
      }
    }
  }

 private:
  // At the opening quote.
  std::string String() {
    ++i_;
    for (;;) {
      if (i_ == n_) return std::string(kEnd);
      const unsigned char c = p_[i_];
      if (c == '"') {
        ++i_;
        return {};
      }
      if (c < 0x20) return Invalid(c, "in string literal");
      if (c >= 0x80) {
        char32_t cp;
        // The remaining length is passed along so that a sequence cut off by the end of the text
        // is not read past it.
        const std::size_t len = Utf8SequenceLength(p_ + i_, n_ - i_, &cp);
        if (len == 0) return "invalid UTF-8 in string literal";
        i_ += len;
        continue;
      }
      if (c != '\\') {
        ++i_;
        continue;
      }
      if (++i_ == n_) return std::string(kEnd);
      const unsigned char e = p_[i_];
      if (e != 'u') {
        if (std::string_view("\"\\/bfnrt").find(static_cast<char>(e)) == std::string_view::npos) {
          return Invalid(e, "in string escape code");
        }
        ++i_;
        continue;
      }
      int unit = 0;
      if (auto err = Hex4(unit); !err.empty()) return err;
      // A trailing surrogate is accepted only by the branch below, directly after a leading one;
      // met here it has no partner.
      if (unit >= 0xDC00 && unit <= 0xDFFF) return "invalid lone surrogate in string literal";
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        // A leading surrogate must be followed by the escape of a trailing one.
        if (i_ + 1 < n_ && p_[i_] == '\\' && p_[i_ + 1] == 'u') {
          ++i_;
          if (auto err = Hex4(unit); !err.empty()) return err;
          if (unit >= 0xDC00 && unit <= 0xDFFF) continue;
        } else if (i_ + 1 >= n_ && (i_ == n_ || p_[i_] == '\\')) {
          return std::string(kEnd);
        }
        return "invalid lone surrogate in string literal";
      }
    }
  }

  // At the 'u' of \uXXXX; leaves i_ after the four digits.
  std::string Hex4(int& unit) {
    ++i_;
    unit = 0;
    for (int k = 0; k < 4; ++k, ++i_) {
      if (i_ == n_) return std::string(kEnd);
      const int h = HexValue(p_[i_]);
      if (h < 0) return Invalid(p_[i_], "in \\u hexadecimal character escape");
      // Each digit shifts the earlier ones up by four bits: 00e9 gives 0, 0, 14, then 14 * 16 + 9
      // = 233.
      unit = unit * 16 + h;
    }
    return {};
  }

  // Expects the cursor on '-' or a digit. It stops at the first byte that cannot continue the
  // number and leaves that byte to Run.
  std::string Number() {
    if (p_[i_] == '-') {
      if (++i_ == n_) return std::string(kEnd);
      if (!IsDigit(p_[i_])) return Invalid(p_[i_], "in numeric literal");
    }
    // A leading zero ends the integer part, so in "01" the '1' is reported by Run as "after
    // top-level value".
    if (p_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < n_ && IsDigit(p_[i_])) ++i_;
    }
    if (i_ < n_ && p_[i_] == '.') {
      if (++i_ == n_) return std::string(kEnd);
      if (!IsDigit(p_[i_])) return Invalid(p_[i_], "after decimal point in numeric literal");
      while (i_ < n_ && IsDigit(p_[i_])) ++i_;
    }
    if (i_ < n_ && (p_[i_] == 'e' || p_[i_] == 'E')) {
      if (++i_ == n_) return std::string(kEnd);
      if (p_[i_] == '+' || p_[i_] == '-') {
        if (++i_ == n_) return std::string(kEnd);
      }
      if (!IsDigit(p_[i_])) return Invalid(p_[i_], "in exponent of numeric literal");
      while (i_ < n_ && IsDigit(p_[i_])) ++i_;
    }
    return {};
  }

  // Run chose the word by its first letter, so comparison starts at the second. Bytes after the
  // word are left to Run: "nullx" fails there at 'x'.
  std::string Literal(std::string_view word) {
    ++i_;
    for (std::size_t k = 1; k < word.size(); ++k, ++i_) {
      if (i_ == n_) return std::string(kEnd);
      if (p_[i_] != static_cast<unsigned char>(word[k])) {
        return Invalid(p_[i_], "in literal " + std::string(word) + " (expecting " +
                                   QuoteChar(static_cast<unsigned char>(word[k])) + ")");
      }
    }
    return {};
  }

  // The cursor i_ never passes n_, and each read of p_[i_] relies on an earlier check that i_ is
  // below n_.
  const unsigned char* p_;
  std::size_t n_;
  std::size_t i_ = 0;
};

}  // namespace

std::string QuoteChar(unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    case '\a': return "'\\a'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\v': return "'\\v'";
    default: break;
  }
  if (c >= 0x20 && c < 0x7F) return std::string{'\'', static_cast<char>(c), '\''};
  if (c < 0x80) return std::string{'\'', '\\', 'x', kHex[c >> 4], kHex[c & 0xF], '\''};
  // The decoder names a stray byte by the code point of the same number.
  if (c < 0xA1 || c == 0xAD) return std::string{'\'', '\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF], '\''};
  // Two-byte UTF-8 for U+00A1 to U+00FF: 0xE9 becomes 0xC3 0xA9, which keeps the message valid
  // UTF-8.
  return std::string{'\'', static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)), '\''};
}

std::string DescribeSyntaxError(std::string_view text) { return Scanner(text).Run(); }

}  // namespace apigw::json::detail
