// The read buffers of one loop's kept-alive connections between requests.
// A connection that has just served a request keeps its read buffer for the
// next one, so that a head of a few kilobytes arrives in one read instead of
// a small idle read and a second one; once it has waited a second with
// nothing coming, the buffer is taken back (the wait is cancelled and begun
// again with a small buffer). Internal to the module.
//
// One per io_context run by a single thread: entries are added, removed and
// swept on that thread only. Once a second has passed without a request
// wait on the loop's plain connections, the loop has gone quiet and the
// quiet hook runs there (run_loop.hpp).
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace apigw::http::detail {

// Every server's loops: a connection begins waiting for a request.
void NoteRequestWait(std::chrono::steady_clock::time_point now);

class IdleBuffers final : public boost::asio::execution_context::service {
 public:
  using key_type = IdleBuffers;
  static boost::asio::execution_context::id id;

  // How long a kept-alive connection waits holding its buffer.
  static constexpr auto kKeepFor = std::chrono::seconds(1);

  // A wait holding a buffer. Shrink ends the wait; it is called once, on the
  // loop, with the entry already off the list.
  class Entry {
   public:
    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   protected:
    ~Entry();
    virtual void Shrink() = 0;

   private:
    friend class IdleBuffers;
    IdleBuffers* owner_ = nullptr;  // while on the list
    Entry* prev_ = nullptr;
    Entry* next_ = nullptr;
    std::chrono::steady_clock::time_point since_;
  };

  static IdleBuffers& Of(const boost::asio::any_io_executor& ex);
  explicit IdleBuffers(boost::asio::execution_context& ctx);

  // `ex` is the loop's: the sweep's timer runs there. `now` is the wait's start.
  void Add(Entry& e, const boost::asio::any_io_executor& ex, std::chrono::steady_clock::time_point now);
  void Remove(Entry& e);
  // A request wait (Add's included): the loop is not quiet.
  void Touch(const boost::asio::any_io_executor& ex, std::chrono::steady_clock::time_point now);

 private:
  void shutdown() override;
  void Arm();
  void Sweep();

  Entry* head_ = nullptr;  // the oldest wait first
  Entry* tail_ = nullptr;
  std::unique_ptr<boost::asio::steady_timer> timer_;
  bool armed_ = false;
  bool quiet_ = true;  // the hook ran since the last wait
  std::chrono::steady_clock::time_point lastWait_;
};

}  // namespace apigw::http::detail
