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

// A map key that stands for an integer: decimal digits with an optional sign.
Result<std::int64_t> IntegerKey(std::string_view key) {
  // from_chars takes a leading minus but no plus, so one plus is removed first: "+7" gives 7. The
  // end pointer must reach the end of the key, which refuses "7a", and a value beyond 64 bits
  // comes back as an error code.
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

// Returns the modulus as decimal text, whichever kind the parser chose for it. JSON null gives an
// empty text, which RSAPublicKey takes as a key without a modulus.
Result<std::string> ReadModulus(const boost::json::value& v, std::int64_t id) {
  auto refuse = [](const std::string& raw) {
    return Fail(Sprintf("math/big: cannot unmarshal %q into a *big.Int", Shortened(raw)));
  };
  switch (v.kind()) {
    case boost::json::kind::null: return std::string();
    case boost::json::kind::int64: return std::to_string(v.get_int64());
    case boost::json::kind::uint64: return std::to_string(v.get_uint64());
    case boost::json::kind::double_: {
      // Integers have no negative zero, so a double -0 is taken as 0. Other doubles are refused,
      // even whole ones such as 2.0.
      if (v.get_double() == 0 && std::signbit(v.get_double())) return std::string("0");
      std::string text;
      json::AppendDouble(text, v.get_double());
      return refuse(text);
    }
    case boost::json::kind::string: {
      // An integer kept as text has the string kind too. IsBigInteger tells it from a quoted JSON
      // string, so the number 123 is accepted and the string "123" is not.
      if (!json::IsBigInteger(v)) return refuse(json::Marshal(v));
      std::string_view digits = json::BigIntegerDigits(v);
      // The sign does not count towards the limit. The check stands before Make, where the digits
      // would be converted.
      const std::size_t count = digits.size() - (digits.starts_with('-') ? 1 : 0);
      if (count > RSAPublicKey::kMaxModulusDigits) {
        return Fail(
            Errorf("modulus of pubkey %d has %d digits, more than %d", id, count, RSAPublicKey::kMaxModulusDigits));
      }
      return std::string(digits);
    }
    default: return refuse(json::Marshal(v));
  }
}

// A null value gives a null key, not an error, and its id still enters the map. An exponent that
// stays 0 is no decoding error either: Make records it as too small, and only verifying with that
// key fails.
Result<std::shared_ptr<const RSAPublicKey>> ReadKey(const boost::json::value& v, std::int64_t id) {
  if (v.is_null()) return nullptr;
  if (!v.is_object()) return Fail(json::TypeError(v, "rsa.PublicKey"));
  const auto& obj = v.get_object();
  std::int64_t e = 0;
  if (auto r = json::ReadMemberWith<json::SnapshotInt>(obj, "E", e); !r) return Fail(r.error());
  std::string n;
  if (const boost::json::value* m = json::FindMember(obj, "N")) {
    auto digits = ReadModulus(*m, id);
    if (!digits) return Fail(json::InMember(std::move(digits.error()), "N"));
    n = std::move(*digits);
  }
  return RSAPublicKey::Make(std::move(n), e);
}

}  // namespace

// Without keepBigIntegers the moduli would not arrive as digits. Reading goes into a local record,
// since a failure halfway leaves it partly filled; that record is then dropped and `out` keeps its
// content.
Result<> DecodeAuth(std::string_view text, Auth& out) {
  auto tree = json::Parse(text, {.keepBigIntegers = true});
  if (!tree) return Fail(std::move(tree.error()));
  Auth decoded;
  if (auto r = json::Codec<Auth>::Read(*tree, decoded); !r) return r;
  out = std::move(decoded);
  return {};
}

}  // namespace apigw::auth

namespace apigw::json {

template <>
Result<> Unmarshal<auth::Auth>(std::string_view bytes, auth::Auth& out) {
  return auth::DecodeAuth(bytes, out);
}

// Null leaves `out` as it was, so callers set the default first. Unsigned values are refused:
// 9223372036854775808 is one more than int64 can hold. Fractions and whole doubles such as 1.0 are
// refused as well, apart from -0.
Result<> SnapshotInt::Read(const boost::json::value& v, std::int64_t& out) {
  if (v.is_null()) return {};
  if (v.is_int64()) {
    out = v.get_int64();
    return {};
  }
  if (v.is_double() && v.get_double() == 0 && std::signbit(v.get_double())) {
    out = 0;
    return {};
  }
  return Fail(TypeError(v, "int64"));
}

Result<> SnapshotText::Read(const boost::json::value& v, std::string& out) {
  if (v.is_null()) return {};
  // A kept big integer passes is_string, so without the second test a long number would be
  // accepted as text.
  if (!v.is_string() || IsBigInteger(v)) return Fail(TypeError(v, "string"));
  out.assign(v.get_string().data(), v.get_string().size());
  return {};
}

Result<> PubKeysCodec::Read(const boost::json::value& v, auth::PubKeyMap& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return Fail(TypeError(v, "map[int]*rsa.PublicKey"));
  for (const auto& m : v.get_object()) {
    auto id = auth::IntegerKey(auth::KeyOf(m));
    if (!id) return Fail(id.error());
    auto key = auth::ReadKey(m.value(), *id);
    if (!key) return Fail(key.error());
    // Different spellings can name one id: "1", "01" and "+1" all give 1, and the last one read
    // wins.
    out.insert_or_assign(*id, std::move(*key));
  }
  return {};
}

void PubKeysCodec::Write(Writer& w, const auth::PubKeyMap& keys) {
  w.BeginObject();
  for (const auto& [id, key] : keys) {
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
      // Written raw, as a bare number without quotes, because ReadModulus refuses a quoted
      // modulus.
      w.Raw(key->N());
    }
    w.Key("E");
    w.Int(key->E());
    w.EndObject();
  }
  w.EndObject();
}

Result<> SessionsCodec::Read(const boost::json::value& v, auth::SessionMap& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return Fail(TypeError(v, "map[string]ds.AuthConfig"));
  out.reserve(v.get_object().size());
  for (const auto& m : v.get_object()) {
    // A fresh entry for each session: null members leave their target untouched, so a reused one
    // would carry over the organisation of the session before.
    auth::AuthConfig config;
    if (auto r = Codec<auth::AuthConfig>::Read(m.value(), config); !r) return r;
    out.insert_or_assign(std::string(auth::KeyOf(m)), std::move(config));
  }
  return {};
}

// Sorted through pointers because the map is unordered; equal snapshots then give the same text.
void SessionsCodec::Write(Writer& w, const auth::SessionMap& sessions) {
  std::vector<const auth::SessionMap::value_type*> sorted;
  sorted.reserve(sessions.size());
  for (const auto& s : sessions) sorted.push_back(&s);
  std::sort(sorted.begin(), sorted.end(), [](auto* x, auto* y) { return x->first < y->first; });
  w.BeginObject();
  for (const auto* s : sorted) {
    w.Key(s->first);
    Codec<auth::AuthConfig>::Write(w, s->second);
  }
  w.EndObject();
}

Result<> OrgDomainsCodec::Read(const boost::json::value& v, auth::OrgDomainsQGMap& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return Fail(TypeError(v, "map[int]map[string]int"));
  for (const auto& org : v.get_object()) {
    auto id = auth::IntegerKey(auth::KeyOf(org));
    if (!id) return Fail(id.error());
    // An organisation whose value is null is still entered, with no domains, so it can be told
    // from one that was not sent.
    auth::DomainsQG domains;
    const auto& dv = org.value();
    if (!dv.is_null()) {
      if (!dv.is_object()) return Fail(TypeError(dv, "map[string]int"));
      for (const auto& d : dv.get_object()) {
        // Starts at 0 for each domain, which is the group a null value ends up with.
        std::int64_t group = 0;
        if (auto r = SnapshotInt::Read(d.value(), group); !r) return r;
        domains.insert_or_assign(std::string(auth::KeyOf(d)), group);
      }
    }
    out.insert_or_assign(*id, std::move(domains));
  }
  return {};
}

// JSON member names are texts, so ids are written as decimal strings, which IntegerKey turns back
// into numbers.
void OrgDomainsCodec::Write(Writer& w, const auth::OrgDomainsQGMap& orgs) {
  w.BeginObject();
  for (const auto& [org, domains] : orgs) {
    w.Key(std::to_string(org));
    Codec<auth::DomainsQG>::Write(w, domains);
  }
  w.EndObject();
}

}  // namespace apigw::json
