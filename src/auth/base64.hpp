// The two base64 forms tokens and keys use: unpadded base64url for token
// segments (decoding), standard base64 with padding for DER keys (encoding).
#pragma once

#include <string>
#include <string_view>

#include "helpers/error.hpp"

namespace apigw::auth {

// Decodes an unpadded base64url segment. Unused trailing bits are tolerated.
// Error: "illegal base64 data at input byte %d" (the offending character's
// index, or that of a lone final character).
Result<std::string> DecodeSegment(std::string_view segment);
// The same into `out` (replaced), for callers that reuse a buffer.
Result<> DecodeSegment(std::string_view segment, std::string& out);

std::string EncodeStdBase64(std::string_view bytes);
// Unpadded base64url, the form of token segments.
std::string EncodeSegment(std::string_view bytes);

}  // namespace apigw::auth
