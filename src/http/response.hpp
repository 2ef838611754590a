// The reply a handler builds: status, header fields and the whole body. The
// connection writes it once the handler returns, adding Content-Length, Date
// and Connection itself.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/error.hpp"

namespace apigw::http {

class Response {
 public:
  struct Field {
    std::string name;  // canonical form
    std::string value;
  };

  int Status() const noexcept { return status_; }
  void SetStatus(int status) noexcept { status_ = status; }

  // Names are stored in canonical form and compared without regard to case.
  // Set replaces every field of that name.
  void SetHeader(std::string_view name, std::string_view value);
  void AddHeader(std::string_view name, std::string_view value);
  std::optional<std::string_view> GetHeader(std::string_view name) const noexcept;
  void DelHeader(std::string_view name);
  std::span<const Field> Headers() const noexcept { return {fields_.data(), used_}; }

  std::string& Body() noexcept { return body_; }
  const std::string& Body() const noexcept { return body_; }
  void SetBody(std::string body) { body_ = std::move(body); }
  // A plain-text reply: the status, text/plain in UTF-8 that clients must
  // not sniff, and the body as given.
  void SetText(int status, std::string body);

  // Told why when the reply could not be written (the peer went away, the
  // write deadline passed); nothing is told by default.
  using WriteFailed = void (*)(const Error& err);
  void SetWriteFailed(WriteFailed f) noexcept { writeFailed_ = f; }
  WriteFailed GetWriteFailed() const noexcept { return writeFailed_; }

  // Back to 200 without fields or body, keeping the storage for the next
  // request on the connection.
  void Reset() noexcept;
  // Reset, and the storage given back too.
  void Release() noexcept;

 private:
  Field& Append(std::string_view name, std::string_view value);

  int status_ = 200;
  // fields_[0, used_) are live; the rest keep their capacity for reuse
  std::vector<Field> fields_;
  std::size_t used_ = 0;
  std::string body_;
  WriteFailed writeFailed_ = nullptr;
};

}  // namespace apigw::http
