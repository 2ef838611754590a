#include "auth/dummy_hash.hpp"

#include <crypt.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace apigw::auth {
namespace {

std::mutex mu;
std::string dummy_hash;

std::string ErrnoText(int err) { return err != 0 ? std::strerror(err) : "unknown error"; }

}  // namespace

Result<std::string> BcryptHash(std::string_view password, int cost) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  errno = 0;
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting, sizeof setting) == nullptr) {
    return Fail(ErrnoText(errno));
  }
  crypt_data data{};
  // crypt_rn needs a terminated string, which a string_view does not promise; hashing stops at the
  // first zero byte.
  const std::string phrase(password);
  errno = 0;
  const char* hash = crypt_rn(phrase.c_str(), setting, &data, sizeof data);
  // Failure shows either as null or as a text starting with "*", which no real hash does.
  if (hash == nullptr || hash[0] == '*') return Fail(ErrnoText(errno));
  return std::string(hash);
}

Result<> PrepareDummyHash() {
  std::lock_guard lock(mu);
  if (!dummy_hash.empty()) return {};
  auto hash = BcryptHash("dummy-password-never-matches", 10);
  if (!hash) return Fail("auth: failed to generate dummy bcrypt hash: " + hash.error().Message());
  dummy_hash = std::move(*hash);
  return {};
}

std::string DummyHash() {
  std::lock_guard lock(mu);
  return dummy_hash;
}

}  // namespace apigw::auth
