/*
 * Keeps a reply's header fields in slots that outlast the request: a count says how many are live,
 * and the vector behind it shrinks only in Release, so later replies reuse the strings' capacity.
 * Setting a header deletes every field of that name and appends one, which moves it to the end.
 */
#include "http/response.hpp"

#include "http/header_key.hpp"

namespace apigw::http {

Response::Field& Response::Append(std::string_view name, std::string_view value) {
  if (used_ == fields_.size()) fields_.emplace_back();
  Field& f = fields_[used_++];
  f.name.clear();
  AppendCanonicalHeaderKey(f.name, name);
  f.value.assign(value);
  return f;
}

void Response::SetHeader(std::string_view name, std::string_view value) {
  DelHeader(name);
  Append(name, value);
}

void Response::AddHeader(std::string_view name, std::string_view value) { Append(name, value); }

std::optional<std::string_view> Response::GetHeader(std::string_view name) const noexcept {
  for (std::size_t i = 0; i < used_; ++i) {
    if (EqualFold(fields_[i].name, name)) return std::string_view(fields_[i].value);
  }
  return std::nullopt;
}

void Response::DelHeader(std::string_view name) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < used_; ++i) {
    if (EqualFold(fields_[i].name, name)) continue;
    // A swap parks the deleted field's strings past the live ones for reuse, and the kept fields
    // stay in order.
    if (out != i) std::swap(fields_[out], fields_[i]);
    ++out;
  }
  used_ = out;
}

void Response::SetText(int status, std::string body) {
  SetStatus(status);
  SetHeader("Content-Type", "text/plain; charset=utf-8");
  SetHeader("X-Content-Type-Options", "nosniff");
  SetBody(std::move(body));
}

void Response::Reset() noexcept {
  status_ = 200;
  used_ = 0;
  body_.clear();
  writeFailed_ = nullptr;
}

void Response::Release() noexcept {
  Reset();
  // clear() would keep the capacity; swapping with an empty temporary frees it.
  std::vector<Field>().swap(fields_);
  std::string().swap(body_);
}

}  // namespace apigw::http
