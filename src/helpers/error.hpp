// Errors travel as values: a message text plus a coarse kind that callers may
// branch on (a timeout is worth telling apart from everything else). Errors
// that end in an HTTP reply carry the kind that gives its status.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace apigw {

enum class ErrorKind {
  generic,
  timeout,
  badRequest,    // 400
  unauthorized,  // 401
  forbidden,     // 403
  tooLarge,      // 413
  unavailable,   // 503
};

// The HTTP status an error of this kind is answered with: 500 for the kinds
// that name no client fault.
constexpr int HttpStatus(ErrorKind k) noexcept {
  switch (k) {
    case ErrorKind::badRequest: return 400;
    case ErrorKind::unauthorized: return 401;
    case ErrorKind::forbidden: return 403;
    case ErrorKind::tooLarge: return 413;
    case ErrorKind::unavailable: return 503;
    case ErrorKind::generic:
    case ErrorKind::timeout: break;
  }
  return 500;
}

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::generic)
      : message_(std::move(message)), kind_(kind) {}

  const std::string& Message() const noexcept { return message_; }
  ErrorKind Kind() const noexcept { return kind_; }
  bool Is(ErrorKind k) const noexcept { return kind_ == k; }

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
