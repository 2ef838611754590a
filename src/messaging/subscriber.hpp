// Typed payload subscriptions: the handler receives the decoded value
// instead of the raw message. A message that cannot be decompressed or decoded
// is logged and dropped; the handler never sees it.
//
//   auto sub = NewSubscriber(nc);
//   sub.AddPayload<std::shared_ptr<Auth>>(subjects->APIGWKeyUpdate(), onKeys)
//      .AddPayload<std::string>(subjects->APIGWDebug(id), onDebug);
//   if (sub.Err()) ...
//
// T = std::string or Bytes gets the body as it is; std::optional<R> or
// std::shared_ptr<R> is empty for a JSON null ("no record"); any other T is
// decoded from JSON.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "helpers/format.hpp"
#include "log/log.hpp"
#include "messaging/nats_helper.hpp"
#include "messaging/payload.hpp"

namespace apigw::messaging {

template <class T>
using PayloadHandler = std::function<void(const std::string& subject, const std::string& reply, T value)>;

// The name %T prints for a payload type.
template <class T>
std::string PayloadTypeName() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return "[]uint8";
  } else if constexpr (payload_detail::IsOptional<T>::value) {
    std::string out = "*";  // appended, not "*" + name: g++ 12 warns falsely on the latter
    out += PayloadTypeName<typename payload_detail::IsOptional<T>::type>();
    return out;
  } else if constexpr (payload_detail::IsSharedPtr<T>::value) {
    std::string out = "*";  // appended, not "*" + name: g++ 12 warns falsely on the latter
    out += PayloadTypeName<typename payload_detail::IsSharedPtr<T>::type>();
    return out;
  } else if constexpr (format_detail::HasFormatter<T>) {
    return std::string(Formatter<T>::kTypeName);
  } else {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name != nullptr ? name : typeid(T).name();
    std::free(name);
    return out;
  }
}

template <class T>
Result<SubscriptionPtr> SubscribePayload(NatsHelper& nc, std::string_view subject, PayloadHandler<T> handler) {
  log::Debug("subscribed to: %s", subject);
  return nc.Subscribe(subject, [subject = std::string(subject), handler = std::move(handler)](Msg& m) {
    auto value = decodePayload<T>(m.data);
    if (!value) {
      // The type name is filled in as text: %T would name our own argument.
      log::Error("could not unmarshal JSON for subject %s into type %s: %v", subject, PayloadTypeName<T>(),
                 value.error());
      return;
    }
    handler(m.subject, m.reply, std::move(*value));
  });
}

// Typed subscriptions made in a row; the first error stops the rest.
class Subscriber {
 public:
  explicit Subscriber(NatsHelper& nc) : nc_(&nc) {}

  template <class T>
  Subscriber& AddPayload(std::string_view subject, PayloadHandler<T> handler) {
    if (err_) return *this;
    auto sub = SubscribePayload<T>(*nc_, subject, std::move(handler));
    if (!sub) {
      err_ = std::move(sub.error());
    } else {
      subs_.push_back(std::move(*sub));
    }
    return *this;
  }

  const std::optional<Error>& Err() const noexcept { return err_; }
  const std::vector<SubscriptionPtr>& Subscriptions() const noexcept { return subs_; }

 private:
  NatsHelper* nc_;
  std::vector<SubscriptionPtr> subs_;
  std::optional<Error> err_;
};

inline Subscriber NewSubscriber(NatsHelper& nc) { return Subscriber(nc); }

}  // namespace apigw::messaging
