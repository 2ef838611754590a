// Decoding the core's snapshot JSON. The shared parser turns integers beyond
// 64 bits into doubles (and refuses those beyond the double range), which
// would lose an RSA modulus; the tree builder here keeps such integer
// literals as text instead, tagged with a byte no parsed string can hold.
// Everything else follows the shared parser and decoder.
#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <charconv>
#include <new>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "auth/snapshot.hpp"
#include "helpers/format.hpp"
#include "json/syntax_error.hpp"

namespace apigw::auth {
namespace {

// Parsed strings are valid UTF-8, which never holds this byte.
constexpr char kBigInteger = '\xFF';

bool IsBigInteger(const boost::json::value& v) {
  return v.is_string() && !v.get_string().empty() && v.get_string()[0] == kBigInteger;
}
std::string_view BigIntegerDigits(const boost::json::value& v) {
  return std::string_view(v.get_string().data() + 1, v.get_string().size() - 1);
}

bool IsIntegerLiteral(std::string_view lit) {
  if (lit.starts_with('-')) lit.remove_prefix(1);
  return !lit.empty() && std::all_of(lit.begin(), lit.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Literals as error texts quote them: hostile ones can be megabytes long.
std::string Shortened(std::string_view lit) {
  return lit.size() > 40 ? std::string(lit.substr(0, 40)) + "..." : std::string(lit);
}

// Whether a number literal that does not fit a double is too large rather
// than too small (see the shared parser).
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
  long long lead = 0;
  bool found = false;
  for (std::size_t k = int_begin; k < int_end && !found; ++k) {
    if (lit[k] != '0') lead = static_cast<long long>(int_end - k) - 1, found = true;
  }
  for (std::size_t k = frac_begin; k < frac_end && !found; ++k) {
    if (lit[k] != '0') lead = -static_cast<long long>(k - frac_begin) - 1, found = true;
  }
  return found && lead + exp > 0;
}

class Builder {
 public:
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;

  boost::json::value Take() { return std::move(values_.back()); }
  const std::string& failure() const { return failure_; }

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

  // A repeated name keeps its last value, standing where that last one stood.
  bool on_object_end(std::size_t n, error_code&) {
    const auto values = values_.end() - static_cast<std::ptrdiff_t>(n);
    const auto keys = keys_.end() - static_cast<std::ptrdiff_t>(n);
    std::vector<bool> keep(n, true);
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = n; i-- > 0;) keep[i] = seen.insert(keys[i]).second;
    boost::json::object obj;
    obj.reserve(seen.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (keep[i]) obj.emplace(keys[i], std::move(values[i]));
    }
    keys_.erase(keys, keys_.end());
    values_.erase(values, values_.end());
    values_.emplace_back(std::move(obj));
    return true;
  }

  bool on_key_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    keys_.push_back(std::move(text_));
    text_.clear();
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    values_.emplace_back(boost::json::string(text_));
    text_.clear();
    return true;
  }

  bool on_number_part(string_view s, error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, string_view s, error_code&) {
    number_.append(s.data(), s.size());
    const bool negative_zero = i == 0 && number_.front() == '-';
    number_.clear();
    if (negative_zero) {
      values_.emplace_back(-0.0);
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
    number_.append(s.data(), s.size());
    if (IsIntegerLiteral(number_)) {  // beyond 64 bits: kept digit for digit
      std::string tagged(1, kBigInteger);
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
  std::vector<boost::json::value> values_;
  std::vector<std::string> keys_;
  std::string text_;
  std::string number_;
  std::string failure_;
};

Result<boost::json::value> ParseKeepingIntegers(std::string_view text) {
  boost::json::parse_options opt;
  opt.max_depth = json::kMaxDepth;
  try {
    boost::json::basic_parser<Builder> parser(opt);
    boost::json::error_code ec;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (!ec && used == text.size()) return parser.handler().Take();
    if (!parser.handler().failure().empty()) return Fail(parser.handler().failure());
    if (ec == boost::json::error::too_deep) return Fail("exceeded max depth");
    if (std::string msg = json::detail::DescribeSyntaxError(text); !msg.empty()) return Fail(std::move(msg));
    if (ec == boost::json::error::exponent_overflow) return Fail("json: number exponent out of range");
    return Fail("json: " + (ec ? ec.message() : std::string("invalid input")));
  } catch (const std::bad_alloc&) {
    return Fail("json: out of memory");
  } catch (const std::exception& e) {
    return Fail(std::string("json: ") + e.what());
  }
}

// Type errors that name a kept integer as the number it is.
Error TypeErrorOf(const boost::json::value& v, std::string_view type_name) {
  if (IsBigInteger(v)) {
    return Error("json: cannot unmarshal number " + Shortened(BigIntegerDigits(v)) + " into value of type " +
                 std::string(type_name));
  }
  return json::TypeError(v, type_name);
}

Result<> ReadInt(const boost::json::value& v, std::int64_t& out) {
  if (v.is_null()) return {};
  if (v.is_int64()) {
    out = v.get_int64();
    return {};
  }
  if (v.is_double() && v.get_double() == 0 && std::signbit(v.get_double())) {
    out = 0;
    return {};
  }
  return Fail(TypeErrorOf(v, "int64"));
}

Result<> ReadText(const boost::json::value& v, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string() || IsBigInteger(v)) return Fail(TypeErrorOf(v, "string"));
  out.assign(v.get_string().data(), v.get_string().size());
  return {};
}

// Reads member `name` of obj with read(value); absent leaves the field alone.
template <class F>
Result<> Member(const boost::json::object& obj, std::string_view name, F&& read) {
  const boost::json::value* v = json::FindMember(obj, name);
  if (v == nullptr) return {};
  if (auto r = read(*v); !r) return Fail(json::InMember(std::move(r.error()), name));
  return {};
}

// A map key that stands for an integer: decimal digits with an optional sign.
Result<std::int64_t> IntegerKey(std::string_view key) {
  std::string_view digits = key;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int64_t v = 0;
  const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
  if (digits.empty() || digits.starts_with("+") || res.ec != std::errc() || res.ptr != digits.data() + digits.size()) {
    return Fail("json: cannot unmarshal number " + Shortened(key) + " into value of type int64");
  }
  return v;
}

std::string_view KeyOf(const boost::json::key_value_pair& m) { return {m.key().data(), m.key().size()}; }

Result<std::string> ReadModulus(const boost::json::value& v, std::int64_t id) {
  auto refuse = [](std::string raw) {
    return Fail(Sprintf("math/big: cannot unmarshal %q into a *big.Int", Shortened(raw)));
  };
  switch (v.kind()) {
    case boost::json::kind::null: return std::string();
    case boost::json::kind::int64: return std::to_string(v.get_int64());
    case boost::json::kind::uint64: return std::to_string(v.get_uint64());
    case boost::json::kind::double_: {
      if (v.get_double() == 0 && std::signbit(v.get_double())) return std::string("0");
      std::string text;
      json::AppendDouble(text, v.get_double());
      return refuse(std::move(text));
    }
    case boost::json::kind::string: {
      if (!IsBigInteger(v)) return refuse(json::Marshal(v));
      std::string_view digits = BigIntegerDigits(v);
      const std::size_t count = digits.size() - (digits.starts_with('-') ? 1 : 0);
      if (count > RSAPublicKey::kMaxModulusDigits) {
        return Fail(Errorf("modulus of pubkey %d has %d digits, more than %d", id, count,
                           RSAPublicKey::kMaxModulusDigits));
      }
      return std::string(digits);
    }
    default: return refuse(json::Marshal(v));
  }
}

Result<std::shared_ptr<const RSAPublicKey>> ReadKey(const boost::json::value& v, std::int64_t id) {
  if (v.is_null()) return nullptr;
  if (!v.is_object()) return Fail(TypeErrorOf(v, "rsa.PublicKey"));
  const auto& obj = v.get_object();
  std::int64_t e = 0;
  if (auto r = Member(obj, "E", [&](const auto& m) { return ReadInt(m, e); }); !r) return Fail(r.error());
  std::string n;
  if (auto r = Member(obj, "N", [&](const auto& m) -> Result<> {
        auto digits = ReadModulus(m, id);
        if (!digits) return Fail(digits.error());
        n = std::move(*digits);
        return {};
      });
      !r) {
    return Fail(r.error());
  }
  return RSAPublicKey::Make(std::move(n), e);
}

Result<> ReadPubKeys(const boost::json::value& v, PubKeyMap& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return Fail(TypeErrorOf(v, "map[int]*rsa.PublicKey"));
  for (const auto& m : v.get_object()) {
    auto id = IntegerKey(KeyOf(m));
    if (!id) return Fail(id.error());
    auto key = ReadKey(m.value(), *id);
    if (!key) return Fail(key.error());
    out.insert_or_assign(*id, std::move(*key));
  }
  return {};
}

Result<> ReadConfig(const boost::json::value& v, AuthConfig& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return Fail(TypeErrorOf(v, "ds.AuthConfig"));
  const auto& obj = v.get_object();
  if (auto r = Member(obj, "OrgID", [&](const auto& m) { return ReadInt(m, out.OrgID); }); !r) return r;
  return json::ReadMember(obj, "GatewayEnforcedPerms", out.GatewayEnforcedPerms);
}

Result<> ReadSessions(const boost::json::value& v, SessionMap& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return Fail(TypeErrorOf(v, "map[string]ds.AuthConfig"));
  out.reserve(v.get_object().size());
  for (const auto& m : v.get_object()) {
    AuthConfig config;
    if (auto r = ReadConfig(m.value(), config); !r) return r;
    out.insert_or_assign(std::string(KeyOf(m)), std::move(config));
  }
  return {};
}

Result<> ReadOrgDomains(const boost::json::value& v, OrgDomainsQGMap& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return Fail(TypeErrorOf(v, "map[int]map[string]int"));
  for (const auto& org : v.get_object()) {
    auto id = IntegerKey(KeyOf(org));
    if (!id) return Fail(id.error());
    DomainsQG domains;
    const auto& dv = org.value();
    if (!dv.is_null()) {
      if (!dv.is_object()) return Fail(TypeErrorOf(dv, "map[string]int"));
      for (const auto& d : dv.get_object()) {
        std::int64_t group = 0;
        if (auto r = ReadInt(d.value(), group); !r) return r;
        domains.insert_or_assign(std::string(KeyOf(d)), group);
      }
    }
    out.insert_or_assign(*id, std::move(domains));
  }
  return {};
}

Result<> ReadAuth(const boost::json::value& v, Auth& a) {
  auto obj = json::ObjectOf(v, "ds.Auth");
  if (!obj) return Fail(obj.error());
  if (*obj == nullptr) return {};
  const auto& o = **obj;
  if (auto r = Member(o, "PubKeys", [&](const auto& m) { return ReadPubKeys(m, a.PubKeys); }); !r) return r;
  if (auto r = Member(o, "Sessions", [&](const auto& m) { return ReadSessions(m, a.Sessions); }); !r) return r;
  if (auto r = Member(o, "OrgDomainsQG", [&](const auto& m) { return ReadOrgDomains(m, a.OrgDomainsQG); }); !r) {
    return r;
  }
  if (auto r = Member(o, "Version", [&](const auto& m) { return ReadText(m, a.Version); }); !r) return r;
  return json::ReadMember(o, "Quit", a.Quit);
}

}  // namespace

Result<> DecodeAuth(std::string_view text, Auth& out) {
  auto tree = ParseKeepingIntegers(text);
  if (!tree) return Fail(std::move(tree.error()));
  Auth decoded;
  if (auto r = ReadAuth(*tree, decoded); !r) return r;
  out = std::move(decoded);
  return {};
}

}  // namespace apigw::auth

namespace apigw::json {

template <>
Result<> Unmarshal<auth::Auth>(std::string_view bytes, auth::Auth& out) {
  return auth::DecodeAuth(bytes, out);
}

void Codec<auth::Auth>::Write(Writer& w, const auth::Auth& a) {
  w.BeginObject();
  w.Key("PubKeys");
  w.BeginObject();
  for (const auto& [id, key] : a.PubKeys) {
    w.Key(std::to_string(id));
    if (!key) {
      w.Null();
      continue;
    }
    w.BeginObject();
    w.Key("N");
    if (key->N().empty()) {
      w.Null();
    } else {
      w.Raw(key->N());
    }
    w.Key("E");
    w.Int(key->E());
    w.EndObject();
  }
  w.EndObject();
  w.Key("Sessions");
  w.BeginObject();
  std::vector<const auth::SessionMap::value_type*> sessions;
  for (const auto& s : a.Sessions) sessions.push_back(&s);
  std::sort(sessions.begin(), sessions.end(), [](auto* x, auto* y) { return x->first < y->first; });
  for (const auto* s : sessions) {
    w.Key(s->first);
    w.BeginObject();
    Member(w, "OrgID", s->second.OrgID);
    Member(w, "GatewayEnforcedPerms", s->second.GatewayEnforcedPerms);
    w.EndObject();
  }
  w.EndObject();
  w.Key("OrgDomainsQG");
  w.BeginObject();
  for (const auto& [org, domains] : a.OrgDomainsQG) {
    w.Key(std::to_string(org));
    Codec<auth::DomainsQG>::Write(w, domains);
  }
  w.EndObject();
  Member(w, "Version", a.Version);
  Member(w, "Quit", a.Quit);
  w.EndObject();
}

}  // namespace apigw::json
