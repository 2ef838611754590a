// gzip streams (RFC 1952) for message payloads and HTTP replies: one member
// written at the default level, one or more members read back with their
// CRC-32 and length checked. Decompression is bounded so that a small
// "gzip bomb" cannot exhaust memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "helpers/error.hpp"

namespace apigw::messaging {

// Larger than any payload a NATS server accepts (its max_payload tops out at
// 64 MiB), so every legitimate compressed message fits.
inline constexpr std::size_t kMaxGunzipSize = std::size_t{64} << 20;

// At least two bytes and the gzip magic 0x1F 0x8B.
bool isGzipped(std::string_view data) noexcept;

// Errors: "gzip write: %w", "gzip close: %w".
Result<std::string> gzipData(std::string_view data);
// Appends the stream to out; out is left as it was on error.
Result<> gzipData(std::string_view data, std::string& out);

// Errors: "gzip reader: %w" (bad or short first header), "gzip read: %w"
// (corrupt or truncated stream, bad checksum, more than `limit` bytes out).
Result<std::string> gunzipData(std::string_view data, std::size_t limit = kMaxGunzipSize);

// A reply's bytes as its receiver reads them: gzip is inflated into
// `storage`, anything else is returned as it is. Error: "gzip decompress
// reply on subject %s: %w".
Result<std::string_view> InflateReply(std::string_view data, std::string_view reply, std::string& storage);

}  // namespace apigw::messaging
