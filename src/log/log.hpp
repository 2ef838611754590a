// Process-wide logging: level filter, one line per message on the output
// ("LEVEL [time] message [file => function:line]"; the message is escaped so
// that it stays one line, see escape.hpp), per-level queues drained by writer
// threads, synchronous variants for last words before an exit, and a small
// history of recent messages for the debug report.
#pragma once

#include <array>
#include <chrono>
#include <concepts>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/format.hpp"

namespace apigw::log {

enum Level : int { kDebug = 1, kInfo = 0, kWarning = -1, kError = -2, kQuiet = -3 };

// A format text together with the caller's location, taken implicitly.
struct Format {
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  Format(const S& text, std::source_location where = std::source_location::current()) : text(text), where(where) {}
  std::string_view text;
  std::source_location where;
};

// True when a message of this level would be written now.
bool Enabled(int level) noexcept;

namespace detail {
void Emit(int level, const std::source_location& where, std::string_view format,
          std::span<const format_detail::Arg> args, bool sync);
template <class... A>
void Log(int level, const Format& f, bool sync, const A&... args) {
  if (!Enabled(level)) return;  // filter before any formatting
  const std::array<format_detail::Arg, sizeof...(A)> list{format_detail::Make(args)...};
  Emit(level, f.where, f.text, list, sync);
}
}  // namespace detail

template <class... A>
void Debug(Format f, const A&... a) {
  detail::Log(kDebug, f, false, a...);
}
template <class... A>
void Info(Format f, const A&... a) {
  detail::Log(kInfo, f, false, a...);
}
template <class... A>
void Warning(Format f, const A&... a) {
  detail::Log(kWarning, f, false, a...);
}
template <class... A>
void Error(Format f, const A&... a) {
  detail::Log(kError, f, false, a...);
}
template <class... A>
void DebugSync(Format f, const A&... a) {
  detail::Log(kDebug, f, true, a...);
}
template <class... A>
void InfoSync(Format f, const A&... a) {
  detail::Log(kInfo, f, true, a...);
}
template <class... A>
void WarningSync(Format f, const A&... a) {
  detail::Log(kWarning, f, true, a...);
}
template <class... A>
void ErrorSync(Format f, const A&... a) {
  detail::Log(kError, f, true, a...);
}

// Points the four writers at fd, sets the level and starts the writer threads
// (once; a later call only re-points the writers and sets the level).
void InitNewLogger(int fd, int level);
void SetLogLevel(int level) noexcept;
int GetLogLevel() noexcept;
int GetLogLevelID(std::string_view name) noexcept;  // unknown names give info (0)
bool ValidLevel(std::string_view name) noexcept;
void SetLogTimestamp(bool on) noexcept;
bool GetLogTimestamp() noexcept;

// History: rings of `capacity` entries for each level up to history_level,
// messages cut to max_length bytes.
void SetHistoryBuffer(int capacity, int max_length, int history_level);

struct Msg {
  std::string text;                                 // "Msg"
  std::chrono::system_clock::time_point timestamp;  // "Timestamp", RFC 3339 UTC
};
struct Saved {
  // A level without a ring is absent (written as JSON null).
  std::optional<std::vector<Msg>> errors, warnings, infos, debugs;
};
// Newest first, empty entries dropped.
Saved GetHistory();
// {"errors":[{"Msg":...,"Timestamp":...}],"warnings":...,"infos":null,"debugs":null}
std::string HistoryJSON(const Saved& saved);
// The same, appended to out (for reports that embed it).
void AppendHistoryJSON(std::string& out, const Saved& saved);

}  // namespace apigw::log
