// Any bytes as a snapshot from the core: decoding never crashes; what decodes
// has a digest (or the one error a key without modulus gives), survives
// normalisation, and written back out decodes to the same digest.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auth/context.hpp"
#include "auth/snapshot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace apigw::auth;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto a = std::make_shared<Auth>();
  if (!DecodeAuth(text, *a)) return 0;

  auto digest = a->HashCode();
  if (!digest && digest.error().Message().find("failed to marshal pubkey") != 0) std::abort();
  if (digest) {
    Auth again;
    if (!DecodeAuth(apigw::json::Marshal(*a), again)) std::abort();
    auto other = again.HashCode();
    if (!other || *other != *digest) std::abort();
  }
  normalizeOrgDomainsQG(a->orgDomainsQg);
  (void)a->HashCode();
  AuthContextHolder holder;
  newAuthContext(holder, a);
  if (!holder.HasSnapshot()) std::abort();
  return 0;
}
