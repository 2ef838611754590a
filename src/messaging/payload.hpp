// The payload codec: how a value becomes a NATS message body and back.
// Bytes and text travel as they are; any other value travels as JSON. A body
// that starts with the gzip magic is decompressed before anything else, on
// every subject, whoever sent it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "helpers/error.hpp"
#include "json/codec.hpp"
#include "messaging/gzip.hpp"

namespace apigw::messaging {

// A byte sequence payload.
using Bytes = std::vector<std::uint8_t>;

namespace payload_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class U>
struct IsOptional<std::optional<U>> : std::true_type {
  using type = U;
};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class U>
struct IsSharedPtr<std::shared_ptr<U>> : std::true_type {
  using type = std::remove_const_t<U>;
};

// A whole-record JSON null, surrounding whitespace allowed.
inline bool IsJSONNull(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1) == "null";
}

}  // namespace payload_detail

// Bytes (Bytes, a span of them) and text go out as they are; anything else
// as its JSON text, or the encoder's error.
template <class T>
Result<std::string> encodePayload(const T& value) {
  if constexpr (std::is_same_v<T, Bytes> || std::is_same_v<T, std::span<const std::uint8_t>>) {
    return std::string(reinterpret_cast<const char*>(value.data()), value.size());
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else {
    return json::TryMarshal(value);
  }
}

template <class T>
Result<std::string> encodeGzipPayload(const T& value) {
  auto data = encodePayload(value);
  if (!data) return data;
  return gzipData(*data);
}

// Decodes a body whose gzip layer, if any, is already gone. T = Bytes or
// std::string takes the bytes; std::optional<R> and std::shared_ptr<R> are
// empty for a JSON null; anything else is decoded from JSON.
template <class T>
Result<T> decodePlain(std::string_view data) {
  if constexpr (std::is_same_v<T, Bytes>) {
    return Bytes(data.begin(), data.end());
  } else if constexpr (std::is_same_v<T, std::string>) {
    return std::string(data);
  } else if constexpr (payload_detail::IsOptional<T>::value) {
    if (payload_detail::IsJSONNull(data)) return T{};
    auto inner = decodePlain<typename payload_detail::IsOptional<T>::type>(data);
    if (!inner) return Fail(std::move(inner.error()));
    return T(std::move(*inner));
  } else if constexpr (payload_detail::IsSharedPtr<T>::value) {
    if (payload_detail::IsJSONNull(data)) return T{};
    using R = typename payload_detail::IsSharedPtr<T>::type;
    auto record = std::make_shared<R>();
    if (auto r = json::Unmarshal(data, *record); !r) return Fail(std::move(r.error()));
    return T(std::move(record));
  } else {
    T value{};
    if (auto r = json::Unmarshal(data, value); !r) return Fail(std::move(r.error()));
    return value;
  }
}

template <class T>
Result<T> decodePayload(std::string_view data) {
  if (isGzipped(data)) {
    auto plain = gunzipData(data);
    if (!plain) return Fail(std::move(plain.error()));
    return decodePlain<T>(*plain);
  }
  return decodePlain<T>(data);
}

}  // namespace apigw::messaging
