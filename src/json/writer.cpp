/*
 * Appends JSON text piece by piece to one output string, either the writer's own or the caller's.
 * The Writer methods share needComma_: Separate() emits the comma owed to an earlier sibling,
 * while opening a container or writing a key clears the flag so that the next item follows
 * directly. Value() instead walks a Boost.JSON tree recursively, places its own commas and sorts
 * members in the shared members_ stack. Strings go through AppendString and finite doubles through
 * AppendDouble. A failure puts null in the text and a message in error_, and writing carries on.
 */
#include "json/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "helpers/format.hpp"
#include "helpers/utf8.hpp"
#include "json/parse.hpp"

namespace apigw::json {
namespace {

// What a byte asks of the string writer: 0 copy, 1 escape, 2 start of a
// multi-byte sequence that must be checked.
constexpr std::array<unsigned char, 256> kByteClass = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) t[c] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

// Writes the escape of an ASCII byte at o; returns the end.
char* PutEscaped(char* o, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  *o++ = '\\';
  switch (c) {
    case '"': *o++ = '"'; return o;
    case '\\': *o++ = '\\'; return o;
    case '\n': *o++ = 'n'; return o;
    case '\r': *o++ = 'r'; return o;
    case '\t': *o++ = 't'; return o;
    case '\b': *o++ = 'b'; return o;
    case '\f': *o++ = 'f'; return o;
    default: *o++ = 'u', *o++ = '0', *o++ = '0', *o++ = kHex[c >> 4], *o++ = kHex[c & 0xF]; return o;
  }
}

// hex4 must hold exactly four digits, or the escape would outgrow the six bytes counted per input
// byte.
char* PutUnicodeEscape(char* o, std::string_view hex4) {
  *o++ = '\\', *o++ = 'u';
  for (char h : hex4) *o++ = h;
  return o;
}

// Wraps the same bytes without copying, so the result lives no longer than the Boost string behind
// it.
std::string_view View(boost::json::string_view s) { return {s.data(), s.size()}; }

}  // namespace

void AppendString(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  // The text goes out in slices, each written into room reserved for its
  // worst case: six bytes per byte, and a multi-byte sequence may run up to
  // three bytes past the slice.
  constexpr std::size_t kSlice = 4096;
  bool first = true;
  // The body runs at least once, so empty text still gets both of its quotes.
  do {
    const auto* const stop = p + std::min<std::size_t>(end - p, kSlice);
    const std::size_t old = out.size();
    // The +3 covers a sequence that starts on the slice's last byte and the +2 covers the quotes.
    // An empty text thus reserves 6 * 3 + 2 = 20 bytes and keeps 2, because the lambda's return
    // value sets the final length.
    out.resize_and_overwrite(old + 6 * (stop - p + 3) + 2, [&](char* buf, std::size_t) {
      char* o = buf + old;
      if (first) *o++ = '"';
      while (p < stop) {
        const unsigned char c = *p;
        const unsigned char cls = kByteClass[c];
        if (cls == 0) {
          *o++ = static_cast<char>(c);
          ++p;
        } else if (cls == 1) {
          o = PutEscaped(o, c);
          ++p;
        } else {
          char32_t cp = 0;
          // The limit is end, not stop, so a character that straddles two slices is decoded whole
          // and the next slice starts after it.
          const std::size_t len = Utf8SequenceLength(p, end - p, &cp);
          if (len == 0) {
            o = PutUnicodeEscape(o, "fffd");
            // Only one byte is skipped, so a valid character right after a stray byte is still
            // found.
            ++p;
          } else if (cp == 0x2028 || cp == 0x2029) {
            // Line and paragraph separators end lines in JavaScript sources.
            o = PutUnicodeEscape(o, cp == 0x2028 ? "2028" : "2029");
            p += len;
          } else {
            for (std::size_t i = 0; i < len; ++i) *o++ = static_cast<char>(p[i]);
            p += len;
          }
        }
      }
      // True only in the last slice, since the outer loop ends as soon as p reaches end.
      if (p == end) *o++ = '"';
      return static_cast<std::size_t>(o - buf);
    });
    first = false;
  } while (p < end);
}

// v must be finite: the layout below relies on finding an 'e', which the text for NaN or an
// infinity lacks. WriteDouble checks this before calling.
void AppendDouble(std::string& out, double v) {
  // The shortest digits that read back exactly, laid out by hand: to_chars'
  // own fixed form writes every digit of a large value (123456789012345667584
  // for 1.2345678901234567e20), the encoder pads the shortest digits with
  // zeros (123456789012345670000).
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, res.ptr - buf);  // [-]d[.ddd]e(+|-)dd[d]
  const std::size_t e_pos = sci.find('e');
  int exp = 0;
  // Starts past the sign because from_chars does not accept a leading '+'; a minus is applied by
  // hand below.
  const char* exp_digits = buf + e_pos + 2;
  std::from_chars(exp_digits, res.ptr, exp);
  if (buf[e_pos + 1] == '-') exp = -exp;

  const double mag = std::fabs(v);
  // Zero is below 1e-6 too, but has to stay in plain form, hence the separate test.
  if (mag != 0 && (mag < 1e-6 || mag >= 1e21)) {
    out.append(buf, e_pos + 2);  // mantissa, 'e' and the sign
    while (exp_digits + 1 < res.ptr && *exp_digits == '0') ++exp_digits;
    // to_chars pads the exponent to two digits, so 1.5e-07 loses its zero and comes out as 1.5e-7.
    out.append(exp_digits, res.ptr - exp_digits);
    return;
  }

  std::size_t at = 0;
  if (buf[0] == '-') out.push_back('-'), at = 1;
  char digits[24];
  std::size_t nd = 0;
  for (std::size_t i = at; i < e_pos; ++i)
    if (buf[i] != '.') digits[nd++] = buf[i];
  // For 0.00012 the digits are "12" and exp is -4, which gives "0.", three zeros, then "12".
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out.append(digits, nd);
  } else if (static_cast<std::size_t>(exp) + 1 >= nd) {
    out.append(digits, nd);
    out.append(exp + 1 - nd, '0');
  } else {
    // The point falls inside the digits: 123.45 has "12345" and exp 2, so three digits go before
    // it and two after.
    out.append(digits, exp + 1);
    out.push_back('.');
    out.append(digits + exp + 1, nd - exp - 1);
  }
}

void Writer::BeginObject() {
  Separate();
  out_->push_back('{');
  needComma_ = false;
}

void Writer::EndObject() {
  out_->push_back('}');
  // The closed object is itself a finished item of whatever surrounds it. Setting the flag here
  // matters most for an empty object, which left it false.
  needComma_ = true;
}

void Writer::BeginArray() {
  Separate();
  out_->push_back('[');
  needComma_ = false;
}

void Writer::EndArray() {
  out_->push_back(']');
  needComma_ = true;
}

void Writer::Key(std::string_view name) {
  Separate();
  AppendString(*out_, name);
  out_->push_back(':');
  // Keeps a comma from landing between the colon and the value; the value's own Separate() sets
  // the flag again for the next key.
  needComma_ = false;
}

void Writer::String(std::string_view text) {
  Separate();
  AppendString(*out_, text);
}

void Writer::Int(std::int64_t v) {
  Separate();
  // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out of
  // room.
  char buf[24];
  out_->append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void Writer::Uint(std::uint64_t v) {
  Separate();
  char buf[24];
  out_->append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

bool Writer::Double(double v) {
  Separate();
  return WriteDouble(v);
}

// Calls no Separate(), because Double() has already done so and WriteValue places its commas
// itself.
bool Writer::WriteDouble(double v) {
  if (std::isfinite(v)) {
    AppendDouble(*out_, v);
    return true;
  }
  *out_ += "null";
  // A failure recorded earlier is kept, so a later NaN does not replace its message.
  if (Ok()) {
    error_ = Error(std::string("json: unsupported value: ") + (std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf"));
  }
  return false;
}

void Writer::Bool(bool v) {
  Separate();
  *out_ += v ? "true" : "false";
}

void Writer::Null() {
  Separate();
  *out_ += "null";
}

// The text is not checked, so encoded has to be one complete JSON value.
void Writer::Raw(std::string_view encoded) {
  Separate();
  out_->append(encoded);
}

bool Writer::Value(const boost::json::value& v) {
  Separate();
  return WriteValue(v, 0);
}

bool Writer::Value(const boost::json::object& obj) {
  Separate();
  return WriteObject(obj, 0);
}

// The caller has already written any comma or key, so the null stands in for the whole container
// and the text stays well-formed.
bool Writer::TooDeep() {
  *out_ += "null";
  error_ = Error(Sprintf("json: nesting deeper than %d levels", kMaxDepth));
  return false;
}

bool Writer::WriteObject(const boost::json::object& obj, std::size_t depth) {
  if (depth >= kMaxDepth) return TooDeep();
  // members_ is shared by the nesting levels: this object owns the slots from
  // `base` on while it is written, deeper objects push above them.
  const std::size_t base = members_.size();
  bool sorted = true;
  for (const auto& m : obj) {
    // Notes while collecting whether the keys already ascend, so that an ordered object skips the
    // sort.
    if (members_.size() > base && View(members_.back()->key()) >= View(m.key())) sorted = false;
    members_.push_back(&m);
  }
  if (!sorted) {
    std::sort(members_.data() + base, members_.data() + members_.size(),
              [](const auto* a, const auto* b) { return View(a->key()) < View(b->key()); });
  }
  // Fixed before the loop because nested objects push onto members_ and shrink it again. Their
  // pushes may also reallocate it, which is why the loop uses indexes and not iterators.
  const std::size_t end = members_.size();
  bool good = true;
  out_->push_back('{');
  for (std::size_t i = base; i < end; ++i) {
    if (i != base) out_->push_back(',');
    const auto* m = members_[i];
    AppendString(*out_, View(m->key()));
    out_->push_back(':');
    // &= does not short-circuit, so the remaining members are still written after one has failed.
    good &= WriteValue(m->value(), depth + 1);
  }
  out_->push_back('}');
  // Hands the slots back to the enclosing object, whose own entries all lie below base.
  members_.resize(base);
  return good;
}

bool Writer::WriteValue(const boost::json::value& v, std::size_t depth) {
  switch (v.kind()) {
    case boost::json::kind::null: *out_ += "null"; return true;
    case boost::json::kind::bool_: *out_ += v.get_bool() ? "true" : "false"; return true;
    case boost::json::kind::int64: {
      char buf[24];
      out_->append(buf, std::to_chars(buf, buf + sizeof buf, v.get_int64()).ptr);
      return true;
    }
    case boost::json::kind::uint64: {
      char buf[24];
      out_->append(buf, std::to_chars(buf, buf + sizeof buf, v.get_uint64()).ptr);
      return true;
    }
    case boost::json::kind::double_: return WriteDouble(v.get_double());
    case boost::json::kind::string: AppendString(*out_, View(v.get_string())); return true;
    case boost::json::kind::array: {
      // Only containers count towards the limit; a scalar at this depth is still written.
      if (depth >= kMaxDepth) return TooDeep();
      out_->push_back('[');
      bool good = true;
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out_->push_back(',');
        first = false;
        good &= WriteValue(e, depth + 1);
      }
      out_->push_back(']');
      return good;
    }
    case boost::json::kind::object: return WriteObject(v.get_object(), depth);
  }
  return true;
}

void Writer::OptString(std::string_view key, std::string_view text) {
  // The test has to come before Key(), since a written key must be followed by a value.
  if (text.empty()) return;
  Key(key);
  String(text);
}

void Writer::OptInt(std::string_view key, std::int64_t v) {
  if (v == 0) return;
  Key(key);
  Int(v);
}

void Writer::OptUint(std::string_view key, std::uint64_t v) {
  if (v == 0) return;
  Key(key);
  Uint(v);
}

void Writer::OptBool(std::string_view key, bool v) {
  if (!v) return;
  Key(key);
  Bool(v);
}

}  // namespace apigw::json
