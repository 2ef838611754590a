// SHA-2 digests for token work: the cache key of a token and the hashes its
// signature covers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace apigw::auth {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest Sha256(std::string_view data) noexcept;

enum class DigestKind : std::uint8_t { sha256, sha384, sha512 };

// Writes the digest of `data` into out (at least 64 bytes) and returns its length.
std::size_t Digest(DigestKind kind, std::string_view data, std::uint8_t* out) noexcept;

// Lowercase hexadecimal digits.
std::string Hex(std::span<const std::uint8_t> bytes);

}  // namespace apigw::auth
