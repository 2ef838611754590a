// Errors travel as values: a message text plus a coarse kind that callers may
// branch on (a timeout is worth telling apart from everything else).
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace apigw {

enum class ErrorKind {
  generic,
  timeout,
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::generic)
      : message_(std::move(message)), kind_(kind) {}

  const std::string& message() const noexcept { return message_; }
  ErrorKind kind() const noexcept { return kind_; }
  bool is(ErrorKind k) const noexcept { return kind_ == k; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::generic;
};

// A value or the error that prevented it; Result<> is "ok or error".
template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::generic) {
  return std::unexpected<Error>(std::in_place, std::move(message), kind);
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace apigw
