// Decoding the core's snapshot JSON. The parser keeps integer literals beyond
// 64 bits as text, so an RSA modulus reaches OpenSSL digit for digit.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "auth/snapshot.hpp"
#include "helpers/format.hpp"
#include "json/codec.hpp"
#include "json/parse.hpp"

namespace apigw::auth {
namespace {

// Literals as error texts quote them: hostile ones can be megabytes long.
std::string Shortened(std::string_view lit) {
  return lit.size() > 40 ? std::string(lit.substr(0, 40)) + "..." : std::string(lit);
}

// Type errors that name a kept integer as the number it is.
Error TypeErrorOf(const boost::json::value& v, std::string_view type_name) {
  if (json::IsBigInteger(v)) {
    return Error("json: cannot unmarshal number " + Shortened(json::BigIntegerDigits(v)) + " into value of type " +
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
  if (!v.is_string() || json::IsBigInteger(v)) return Fail(TypeErrorOf(v, "string"));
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
      if (!json::IsBigInteger(v)) return refuse(json::Marshal(v));
      std::string_view digits = json::BigIntegerDigits(v);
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
  auto tree = json::Parse(text, {.keep_big_integers = true});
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
