// The development tools' flags: "-name=value", nothing fancier.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace apigw::tools {

// The value of arg when it reads "<flag>=<value>".
inline std::optional<std::string> FlagValue(std::string_view arg, std::string_view flag) {
  if (arg.starts_with(flag) && arg.size() > flag.size() && arg[flag.size()] == '=')
    return std::string(arg.substr(flag.size() + 1));
  return std::nullopt;
}

}  // namespace apigw::tools
