#include "json/parse.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value.hpp>

#include "json/syntax_error.hpp"

namespace apigw::json {
namespace {

// What decoding `next` over `into` leaves: see on_object_end.
void MergeRepeated(boost::json::value& into, boost::json::value&& next) {
  if (next.is_null()) return;
  if (into.is_object() && next.is_object()) {
    auto& target = into.as_object();
    for (auto& m : next.as_object()) {
      auto it = target.find(m.key());
      if (it == target.end()) target.emplace(m.key(), std::move(m.value()));
      else MergeRepeated(it->value(), std::move(m.value()));
    }
    return;
  }
  into = std::move(next);
}

std::string_view View(boost::json::string_view s) { return {s.data(), s.size()}; }

// A literal as error texts quote it: hostile ones can be megabytes long.
std::string Shortened(std::string_view lit) {
  return lit.size() > 40 ? std::string(lit.substr(0, 40)) + "..." : std::string(lit);
}

// Whether a number literal that does not fit a double is too large (rather
// than too small): its decimal exponent, estimated from the position of its
// first non-zero digit, is far from zero either way.
bool IsIntegerLiteral(std::string_view lit) {
  if (lit.starts_with('-')) lit.remove_prefix(1);
  return !lit.empty() && std::all_of(lit.begin(), lit.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool Overflows(std::string_view lit) {
  std::size_t i = lit.front() == '-' ? 1 : 0;
  const std::size_t int_begin = i;
  while (i < lit.size() && lit[i] >= '0' && lit[i] <= '9') ++i;
  const std::size_t int_end = i;
  std::size_t frac_begin = i, frac_end = i;
  if (i < lit.size() && lit[i] == '.') {
    frac_begin = ++i;
    while (i < lit.size() && lit[i] >= '0' && lit[i] <= '9') ++i;
    frac_end = i;
  }
  long long exp = 0;
  if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
    ++i;
    const bool neg = i < lit.size() && lit[i] == '-';
    if (i < lit.size() && (lit[i] == '-' || lit[i] == '+')) ++i;
    for (; i < lit.size(); ++i) exp = std::min(exp * 10 + (lit[i] - '0'), 1'000'000'000'000LL);
    if (neg) exp = -exp;
  }
  long long lead = 0;  // decimal exponent of the first non-zero digit
  bool found = false;
  for (std::size_t k = int_begin; k < int_end && !found; ++k) {
    if (lit[k] != '0') lead = static_cast<long long>(int_end - k) - 1, found = true;
  }
  for (std::size_t k = frac_begin; k < frac_end && !found; ++k) {
    if (lit[k] != '0') lead = -static_cast<long long>(k - frac_begin) - 1, found = true;
  }
  return found && lead + exp > 0;
}

// Builds the value tree for basic_parser. Values wait on one stack, the names
// of the members of open objects on another: as views into the input where
// they stand there unescaped, else copied into an arena.
class Builder {
 public:
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;

  Builder(std::string_view input, bool keep_big_integers) : input_(input), keepBig_(keep_big_integers) {}

  boost::json::value Take() { return std::move(values_.back()); }
  const std::string& Failure() const { return failure_; }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_array_begin(error_code&) { return true; }

  bool on_array_end(std::size_t n, error_code&) {
    boost::json::array arr;
    arr.reserve(n);
    const auto first = values_.end() - static_cast<std::ptrdiff_t>(n);
    for (auto it = first; it != values_.end(); ++it) arr.emplace_back(std::move(*it));
    values_.erase(first, values_.end());
    values_.emplace_back(std::move(arr));
    return true;
  }

  bool on_object_end(std::size_t n, error_code&) {
    // This object's members are the last n of each stack.
    const std::span<boost::json::value> values(values_.data() + (values_.size() - n), n);
    const std::span<Key> keys(keys_.data() + (keys_.size() - n), n);
    auto name = [&](std::size_t k) { return Name(keys[k]); };
    boost::json::object obj;
    obj.reserve(n);
    std::size_t k = 0;
    // emplace leaves the value alone when the name is taken already.
    while (k < n && obj.emplace(name(k), std::move(values[k])).second) ++k;
    if (k < n) {
      // Repeated names (hostile input only): each member ends as a decoder
      // reading the object in document order would leave a record's field —
      // a null changes nothing, objects merge member by member, anything else
      // replaces — and stands where its name last appeared. Keeping only the
      // last value would let {"name":"bad","name":null} look empty here while
      // the core, reading in order, keeps "bad".
      std::size_t j = 0;
      for (auto& m : obj) values[j++] = std::move(m.value());
      obj.clear();
      std::unordered_map<std::string_view, std::size_t> last;
      for (std::size_t i = 0; i < n; ++i) last[name(i)] = i;
      std::unordered_map<std::string_view, boost::json::value> merged;
      for (std::size_t i = 0; i < n; ++i) {
        auto [it, fresh] = merged.try_emplace(name(i));
        if (fresh) it->second = std::move(values[i]);
        else MergeRepeated(it->second, std::move(values[i]));
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (last[name(i)] == i) obj.emplace(name(i), std::move(merged[name(i)]));
      }
    }
    // Names of nested objects are gone already, so this object's copied
    // names are the arena's tail.
    for (const Key& key : keys) {
      if (key.copied) {
        arena_.resize(key.offset);
        break;
      }
    }
    keys_.erase(keys_.end() - static_cast<std::ptrdiff_t>(n), keys_.end());
    values_.erase(values_.end() - static_cast<std::ptrdiff_t>(n), values_.end());
    values_.emplace_back(std::move(obj));
    return true;
  }

  bool on_key_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    const auto at = reinterpret_cast<std::uintptr_t>(s.data());
    const auto begin = reinterpret_cast<std::uintptr_t>(input_.data());
    if (text_.empty() && at >= begin && at + s.size() <= begin + input_.size()) {
      keys_.push_back({static_cast<std::size_t>(at - begin), s.size(), false});
    } else {
      keys_.push_back({arena_.size(), text_.size() + s.size(), true});
      arena_ += text_;
      arena_.append(s.data(), s.size());
      text_.clear();
    }
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    if (text_.empty()) {
      values_.emplace_back(boost::json::string(s));
    } else {
      text_.append(s.data(), s.size());
      values_.emplace_back(boost::json::string(text_));
      text_.clear();
    }
    return true;
  }

  bool on_number_part(string_view s, error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, string_view s, error_code&) {
    const std::string_view lit = number_.empty() ? View(s) : std::string_view(number_);
    const bool negative_zero = i == 0 && !lit.empty() && lit.front() == '-';
    number_.clear();
    if (negative_zero) {
      values_.emplace_back(-0.0);  // "-0" is a number, and its sign is kept
    } else {
      values_.emplace_back(i);
    }
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    number_.clear();
    values_.emplace_back(u);
    return true;
  }
  bool on_double(double, string_view s, error_code& ec) {
    // The parser's own conversion may be off in the last bit; from_chars
    // rounds exactly, so relayed numbers keep their value.
    number_.append(s.data(), s.size());
    if (keepBig_ && IsIntegerLiteral(number_)) {  // beyond 64 bits: kept digit for digit
      std::string tagged(1, kBigIntegerTag);
      tagged += number_;
      number_.clear();
      values_.emplace_back(boost::json::string(tagged));
      return true;
    }
    double d = 0;
    const auto res = std::from_chars(number_.data(), number_.data() + number_.size(), d);
    if (res.ec == std::errc::result_out_of_range) {
      if (Overflows(number_)) {
        failure_ = "json: cannot unmarshal number " + Shortened(number_) + " into value of type float64";
        ec = std::make_error_code(std::errc::result_out_of_range);
        return false;
      }
      d = number_.front() == '-' ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || res.ptr != number_.data() + number_.size()) {
      failure_ = "json: invalid number " + Shortened(number_);
      ec = std::make_error_code(std::errc::invalid_argument);
      return false;
    }
    number_.clear();
    values_.emplace_back(d);
    return true;
  }

  bool on_bool(bool b, error_code&) {
    values_.emplace_back(b);
    return true;
  }
  bool on_null(error_code&) {
    values_.emplace_back(nullptr);
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  struct Key {
    std::size_t offset;  // into the input, or into arena_ when copied
    std::size_t size;
    bool copied;
  };
  std::string_view Name(const Key& k) const {
    return (k.copied ? std::string_view(arena_) : input_).substr(k.offset, k.size);
  }

  std::string_view input_;
  std::vector<boost::json::value> values_;
  std::vector<Key> keys_;
  std::string arena_;
  std::string text_;    // a string or name so far, when it comes in parts
  std::string number_;  // a number literal so far, when it comes in parts
  bool keepBig_ = false;
  std::string failure_;
};

}  // namespace

Result<boost::json::value> Parse(std::string_view text, ParseOptions options) {
  boost::json::parse_options opt;
  opt.max_depth = kMaxDepth;
  try {
    boost::json::basic_parser<Builder> parser(opt, text, options.keepBigIntegers);
    boost::json::error_code ec;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (!ec && used == text.size()) return parser.handler().Take();
    if (!parser.handler().Failure().empty()) return Fail(parser.handler().Failure());
    if (ec == boost::json::error::too_deep) return Fail("exceeded max depth");
    if (std::string msg = detail::DescribeSyntaxError(text); !msg.empty()) return Fail(std::move(msg));
    if (ec == boost::json::error::exponent_overflow) return Fail("json: number exponent out of range");
    return Fail("json: " + (ec ? ec.message() : std::string("invalid input")));
  } catch (const std::bad_alloc&) {
    return Fail("json: out of memory");
  } catch (const std::length_error& e) {
    return Fail(std::string("json: ") + e.what());
  } catch (const std::exception& e) {
    return Fail(std::string("json: ") + e.what());
  }
}

bool IsBigInteger(const boost::json::value& v) {
  return v.is_string() && !v.get_string().empty() && v.get_string()[0] == kBigIntegerTag;
}

std::string_view BigIntegerDigits(const boost::json::value& v) {
  return std::string_view(v.get_string().data() + 1, v.get_string().size() - 1);
}

}  // namespace apigw::json
