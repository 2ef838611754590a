// Reason phrases of the status line ("413 Request Entity Too Large"); the
// texts existing clients of the gateway already see.
#pragma once

#include <string_view>

namespace apigw::http {

// Empty for a code without a phrase.
std::string_view StatusText(int code) noexcept;

}  // namespace apigw::http
