// The body type the request parser reads into: bytes go to a string, or
// nowhere when an unread body is drained, and never past a limit. Internal.
//
// A handler's Request::ReadBody lands in RequestReader::ReadBody
// (request_reader.cpp), which points the parser's sink at its string and
// reads; RequestReader::Drain drops what the handler left unread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <boost/system/errc.hpp>

#include "http/memory_budget.hpp"

namespace apigw::http::detail {

// The error of a body that the shared body budget cannot take.
inline boost::system::error_code BudgetSpent() { return make_error_code(boost::system::errc::not_enough_memory); }

struct BodySink {
  struct value_type {
    std::string* out = nullptr;  // null: count and drop
    std::uint64_t limit = 0;     // 0: none
    std::uint64_t received = 0;
    MemoryBudget::Lease* lease = nullptr;  // what `out` holds is charged to it
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& v) : v_(v) {}

    void init(const boost::optional<std::uint64_t>& length, boost::system::error_code& ec) {
      ec = {};
      if (length && v_.limit && *length > v_.limit) {
        ec = boost::beast::http::error::body_limit;
        return;
      }
      // a declared length is a claim, not memory to hand out up front
      constexpr std::uint64_t kReserveCap = 1 << 20;
      if (length && v_.out) {
        const std::size_t want = v_.out->size() + static_cast<std::size_t>(std::min(*length, kReserveCap));
        if (!Charge(want)) {
          ec = BudgetSpent();
          return;
        }
        v_.out->reserve(want);
        Charge(v_.out->capacity());
      }
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
      const std::size_t n = boost::asio::buffer_size(buffers);
      if (v_.limit && v_.received + n > v_.limit) {
        ec = boost::beast::http::error::body_limit;
        return 0;
      }
      if (v_.out && v_.out->size() + n > v_.out->capacity()) {
        // as the string will grow: to twice its size at least
        if (!Charge(std::max(v_.out->size() + n, 2 * v_.out->capacity()))) {
          ec = BudgetSpent();
          return 0;
        }
      }
      v_.received += n;
      if (v_.out) {
        for (auto b : boost::beast::buffers_range_ref(buffers)) {
          v_.out->append(static_cast<const char*>(b.data()), b.size());
        }
        Charge(v_.out->capacity());
      }
      ec = {};
      return n;
    }

    void finish(boost::system::error_code& ec) { ec = {}; }

   private:
    bool Charge(std::size_t bytes) { return !v_.lease || v_.lease->Resize(bytes); }

    value_type& v_;
  };
};

}  // namespace apigw::http::detail
