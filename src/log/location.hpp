// The caller's location as log lines show it: " [file => function:line]",
// with the file's last path element and the function's qualified name
// without return type, parameters, template bindings or the "apigw::" root.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace apigw::log::detail {

// "src/gateway/api.cpp" -> "api.cpp"
std::string_view FileBase(std::string_view path) noexcept;

// "apigw::Result<void> apigw::gateway::API::Setup(int)" -> "gateway::API::Setup";
// lambdas show as "<lambda>" scopes: "gateway::API::Setup::<lambda>".
std::string FunctionName(std::string_view pretty);

// Appends " [file => function:line]".
void AppendLocation(std::string& out, const std::source_location& where);

}  // namespace apigw::log::detail
