/*
 * Forwards the free logging calls to the one logger that detail::Default() returns, and translates
 * level names into level numbers. The forwarding functions keep no state of their own: level,
 * timestamp flag, queues and history all live in that logger, so a change made through one
 * function shows in the others. The name table is constant and is searched by both name lookups.
 */
#include "log/log.hpp"

#include <array>

#include "log/logger.hpp"
#include "log/testing.hpp"

namespace apigw::log {
namespace {

// Folds ASCII capitals of a only, so b must already be lower case: "Warning" matches "warning",
// but with the arguments swapped it would not.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

struct Name {
  std::string_view name;
  int id;
};
// Names must stay lower case, since EqualFold compares them unfolded.
constexpr std::array<Name, 5> kNames{
    {{"debug", kDebug}, {"info", kInfo}, {"warning", kWarning}, {"error", kError}, {"quiet", kQuiet}}};

}  // namespace

bool Enabled(int level) noexcept { return detail::Default().Enabled(level); }

namespace detail {
void Emit(int level, const std::source_location& where, std::string_view format,
          std::span<const format_detail::Arg> args, bool sync) {
  Default().Emit(level, where, format, args, sync);
}
}  // namespace detail

void InitNewLogger(int fd, int level) { detail::Default().Init(fd, level); }
void SetLogLevel(int level) noexcept { detail::Default().SetLevel(level); }
int GetLogLevel() noexcept { return detail::Default().Level(); }

// The result alone cannot tell "info" from an unknown or empty name; ValidLevel can.
int GetLogLevelID(std::string_view name) noexcept {
  for (const Name& n : kNames) {
    if (EqualFold(name, n.name)) return n.id;
  }
  return kInfo;
}

bool ValidLevel(std::string_view name) noexcept {
  for (const Name& n : kNames) {
    if (EqualFold(name, n.name)) return true;
  }
  return false;
}

void SetLogTimestamp(bool on) noexcept { detail::Default().SetTimestamp(on); }
bool GetLogTimestamp() noexcept { return detail::Default().Timestamp(); }

void SetHistoryBuffer(int capacity, int max_length, int history_level) {
  detail::Default().Recent().Configure(capacity, max_length, history_level);
}

Saved GetHistory() { return detail::Default().Recent().Snapshot(); }

namespace testing {
void Reset(int fd) { detail::Default().Reset(fd); }
void Flush() { detail::Default().Flush(); }
std::size_t Queued(int level) { return detail::Default().Queued(level); }
void SetClock(Clock clock) { detail::Default().SetClock(clock); }
}  // namespace testing

}  // namespace apigw::log
