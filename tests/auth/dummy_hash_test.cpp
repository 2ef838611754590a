// The dummy bcrypt hash made at start.
#include <crypt.h>

#include <gmock/gmock.h>

#include "auth/dummy_hash.hpp"

namespace apigw::auth {
namespace {

// crypt_rn takes the method, cost and salt from the given hash, so the right password reproduces
// that same string; null means it could not hash.
bool Matches(const std::string& password, const std::string& hash) {
  crypt_data data{};
  const char* out = crypt_rn(password.c_str(), hash.c_str(), &data, sizeof data);
  return out != nullptr && hash == out;
}

TEST(DummyHash, IsABcryptHashOfCostTen) {
  ASSERT_TRUE(PrepareDummyHash().has_value());
  const std::string hash = DummyHash();
  EXPECT_THAT(hash, ::testing::MatchesRegex(R"(\$2b\$10\$[./A-Za-z0-9]{53})"));
  ASSERT_TRUE(PrepareDummyHash().has_value());
  EXPECT_EQ(DummyHash(), hash);  // made once
}

TEST(DummyHash, BcryptHashesVerifyAndBadCostsFail) {
  auto hash = BcryptHash("secret", 4);
  ASSERT_TRUE(hash.has_value()) << hash.error().Message();
  EXPECT_TRUE(Matches("secret", *hash));
  EXPECT_FALSE(Matches("Secret", *hash));
  // Costs 3 and 32 lie just outside the accepted range of 4 to 31. The passing case uses 4 because
  // each step doubles the work.
  EXPECT_FALSE(BcryptHash("secret", 3).has_value());
  EXPECT_FALSE(BcryptHash("secret", 32).has_value());
}

}  // namespace
}  // namespace apigw::auth
