// Any Authorization header text against a fixed snapshot with a real RSA
// key: TokenValidator never crashes and answers 200 only with claims whose
// session is live. The first byte picks how the rest is used: as the whole
// header value, after "Bearer " or "Refresh ", as several header lines, or as
// header JSON, payload JSON and signature (split at NUL bytes) encoded into a
// token, so that mutations reach the JSON and key-selection code directly.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/auth/test_keys.cpp"
#include "auth/validator.hpp"

namespace {

using namespace apigw::auth;

void Install(AuthContextHolder& h, int version) {
  auto a = std::make_shared<Auth>();
  a->pubKeys[1] = testing::Key2048().Public();
  a->pubKeys[2] = nullptr;
  a->sessions["s1"] = AuthConfig{};
  a->version = std::to_string(version);
  newAuthContext(h, std::move(a));
}

// A new snapshot now and then, which also empties the cache: validly signed
// tokens would otherwise pile up in it for the whole run.
AuthContextHolder& Holder() {
  static AuthContextHolder* holder = new AuthContextHolder;
  static int runs = 0;
  if (runs++ % 10000 == 0) Install(*holder, runs);
  return *holder;
}

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      parts.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view kind = kSchemeBearer;
  std::vector<std::string> headers;
  switch (data[0] % 5) {
    case 0: headers = {std::string(rest)}; break;
    case 1: headers = {"Bearer " + std::string(rest)}; break;
    case 2: headers = {"Refresh " + std::string(rest)}, kind = kSchemeRefresh; break;
    case 3: headers = Split(rest, '\n'); break;
    default: {
      auto parts = Split(rest, '\0');
      parts.resize(3);
      // A real signature over the parts half the time, to get past the check.
      headers = {"Bearer " + (data[0] % 2 ? testing::Sign(testing::Key2048(), "RS256", parts[0], parts[1])
                                          : testing::Forge(parts[0], parts[1], parts[2]))};
    }
  }
  const std::vector<std::string_view> views(headers.begin(), headers.end());
  const TokenValidation v = TokenValidator(Holder(), kind, views);
  if (v.Ok() != (v.claims != nullptr) || v.Ok() != v.error.empty()) std::abort();
  if (v.Ok() && v.claims->id != "s1") std::abort();
  if (!v.Ok() && v.status != 401) std::abort();
  return 0;
}
