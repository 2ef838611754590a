// The access level of the controller's API tokens held by agents and routers,
// carried by records as "accessLevel". The gateway only relays it.
#pragma once

#include <cstdint>
#include <string_view>

namespace apigw::auth {

enum class TokenType : std::uint8_t {
  TypeUnknown = 0,
  TypeSystem = 1,
  TypeShared = 2,
  TypePrivate = 3,
};

// "unknown", "system", "shared", "private"; empty for any other value.
constexpr std::string_view TokenTypeText(TokenType t) noexcept {
  switch (t) {
    case TokenType::TypeUnknown: return "unknown";
    case TokenType::TypeSystem: return "system";
    case TokenType::TypeShared: return "shared";
    case TokenType::TypePrivate: return "private";
  }
  return {};
}

}  // namespace apigw::auth
