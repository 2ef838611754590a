// Masks the password of every user:password@host NATS address in a text, so
// that server lists can be logged and reported.
#pragma once

#include <string>
#include <string_view>

namespace apigw {

// "nats://u:secret@h:4222,h2:4222" -> "nats://u:[hidden]@h:4222,h2:4222"
std::string HidePassword(std::string_view text);

}  // namespace apigw
