// The figures of the reply subjects of requests to the core, one subject per
// request (reply_inboxes.hpp), and their one description: each figure's
// name in the debug report and where /metrics shows it. The report's member
// list, the sum over connections and the metrics all walk kReplyFigures, so
// a new figure is its member and its line there.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "json/record.hpp"

namespace apigw::messaging {

struct ReplyInboxStats {
  int inUse = 0;      // waiting for their reply
  int lingering = 0;  // their request ended; subscribed a while longer to see what still comes
  std::uint64_t created = 0;
  // Messages that reached a reply subject no request was waiting on, by
  // what had become of its request.
  std::uint64_t strayDuplicate = 0;     // it had its answer
  std::uint64_t strayAfterTimeout = 0;  // it had timed out
  std::uint64_t strayUnknown = 0;       // lost connection, failed publish, abandoned wait

  // Several connections' (the lanes') reported as one.
  ReplyInboxStats& operator+=(const ReplyInboxStats& o);
};

// How /metrics shows a figure: as a cause of the stray replies, as a state
// of the core's reply subjects, or not at all.
enum class ReplyMetric : std::uint8_t { none, strayCause, state };

template <class M>
struct ReplyFigure {
  std::string_view name;  // in the debug report
  M ReplyInboxStats::*field;
  ReplyMetric metric = ReplyMetric::none;
  std::string_view label = {};  // the cause or state it is shown as
};
// Spelled out for clang 16, which deduces no aggregate's arguments.
template <class M, class... Rest>
ReplyFigure(std::string_view, M ReplyInboxStats::*, Rest...) -> ReplyFigure<M>;

// In the debug report's order, which is also the metrics' order.
inline constexpr auto kReplyFigures = std::tuple{
    ReplyFigure{"inUse", &ReplyInboxStats::inUse, ReplyMetric::state, "in_use"},
    ReplyFigure{"lingering", &ReplyInboxStats::lingering, ReplyMetric::state, "lingering"},
    ReplyFigure{"created", &ReplyInboxStats::created},
    ReplyFigure{"strayDuplicate", &ReplyInboxStats::strayDuplicate, ReplyMetric::strayCause, "duplicate"},
    ReplyFigure{"strayAfterTimeout", &ReplyInboxStats::strayAfterTimeout, ReplyMetric::strayCause, "after_timeout"},
    ReplyFigure{"strayUnknown", &ReplyInboxStats::strayUnknown, ReplyMetric::strayCause, "unknown"},
};

// Calls f(figure) for every figure, in order.
template <class F>
constexpr void ForEachReplyFigure(F&& f) {
  std::apply([&](const auto&... figure) { (f(figure), ...); }, kReplyFigures);
}

inline ReplyInboxStats& ReplyInboxStats::operator+=(const ReplyInboxStats& o) {
  ForEachReplyFigure([&](const auto& figure) { this->*figure.field += o.*figure.field; });
  return *this;
}

}  // namespace apigw::messaging

namespace apigw::json {

template <>
struct Record<messaging::ReplyInboxStats> {
  static constexpr std::string_view kTypeName = "messaging.ReplyInboxStats";
  static constexpr auto kMembers = std::apply(
      [](const auto&... figure) { return std::tuple{Bind(figure.name, figure.field)...}; }, messaging::kReplyFigures);
};

}  // namespace apigw::json
