// Reason phrases of the status line, the ones clients of the original
// platform see ("413 Request Entity Too Large").
#pragma once

#include <string_view>

namespace apigw::http {

// Empty for a code without a phrase.
std::string_view StatusText(int code) noexcept;

}  // namespace apigw::http
