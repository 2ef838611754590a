#include "http/idle_buffers.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

namespace apigw::http::detail {

namespace asio = boost::asio;

asio::execution_context::id IdleBuffers::id;

IdleBuffers::Entry::~Entry() {
  if (owner_ != nullptr) owner_->Remove(*this);
}

IdleBuffers& IdleBuffers::Of(const asio::any_io_executor& ex) {
  return asio::use_service<IdleBuffers>(asio::query(ex, asio::execution::context));
}

IdleBuffers::IdleBuffers(asio::execution_context& ctx) : service(ctx) {}

void IdleBuffers::Add(Entry& e, const asio::any_io_executor& ex) {
  if (e.owner_ != nullptr) return;
  e.owner_ = this;
  e.since_ = std::chrono::steady_clock::now();
  e.prev_ = tail_;
  e.next_ = nullptr;
  if (tail_ != nullptr) tail_->next_ = &e;
  else head_ = &e;
  tail_ = &e;
  if (!timer_) timer_ = std::make_unique<asio::steady_timer>(ex);
  Arm();
}

void IdleBuffers::Remove(Entry& e) {
  if (e.owner_ != this) return;
  if (e.prev_ != nullptr) e.prev_->next_ = e.next_;
  else head_ = e.next_;
  if (e.next_ != nullptr) e.next_->prev_ = e.prev_;
  else tail_ = e.prev_;
  e.owner_ = nullptr;
  e.prev_ = e.next_ = nullptr;
}

void IdleBuffers::Arm() {
  if (armed_ || head_ == nullptr || !timer_) return;
  armed_ = true;
  timer_->expires_at(head_->since_ + kKeepFor);
  timer_->async_wait([this](boost::system::error_code ec) {
    armed_ = false;
    if (ec) return;  // cancelled: the context is shutting down
    Sweep();
  });
}

void IdleBuffers::Sweep() {
  const auto now = std::chrono::steady_clock::now();
  while (head_ != nullptr && now - head_->since_ >= kKeepFor) {
    Entry& e = *head_;
    Remove(e);
    e.Shrink();
  }
  Arm();
}

void IdleBuffers::shutdown() {
  // Connections may outlive the service while the context destroys what
  // it still holds: they must not reach back.
  while (head_ != nullptr) Remove(*head_);
  timer_.reset();
}

}  // namespace apigw::http::detail
