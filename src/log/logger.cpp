/*
 * Turns a message into one finished line and sends it to the queue of its level, or straight to
 * the output when sync is set. The four queues hold a reference to fd_, so storing a new
 * descriptor there re-points all of them at once. Settings are relaxed atomics read anew for each
 * message, without a lock shared between them.
 */
#include "log/logger.hpp"

#include "log/escape.hpp"
#include "log/location.hpp"
#include "log/time_text.hpp"

namespace apigw::log::detail {
namespace {

std::chrono::system_clock::time_point SystemNow() { return std::chrono::system_clock::now(); }

std::string_view Prefix(int level) {
  switch (level) {
    case kDebug: return "DEBUG ";
    case kInfo: return "INFO ";
    case kWarning: return "WARNING ";
    default: return "ERROR ";
  }
}

}  // namespace

Logger::Logger(int fd) : fd_(fd), clock_(&SystemNow) {
  // The debug queue absorbs bursts of detail; the others stay short.
  queues_[0] = std::make_unique<LineQueue>(128, fd_);
  queues_[1] = std::make_unique<LineQueue>(128, fd_);
  queues_[2] = std::make_unique<LineQueue>(128, fd_);
  queues_[3] = std::make_unique<LineQueue>(512, fd_);
}

void Logger::Emit(int level, const std::source_location& where, std::string_view format,
                  std::span<const format_detail::Arg> args, bool sync) {
  // QueueOf indexes by level - kError, so error (-2) gives 0 and debug (1) gives 3. This check
  // keeps kQuiet and other values out of the array.
  if (level < kError || level > kDebug) return;
  const bool stamp = timestamp_.load(std::memory_order_relaxed);
  const bool keep = history_.Wants(level);
  std::chrono::system_clock::time_point now{};
  // Read once, so that the stamp and the history entry carry the same time, and not at all when
  // neither needs it.
  if (stamp || keep) now = clock_.load(std::memory_order_relaxed)();

  const std::string_view prefix = Prefix(level);
  std::string line;
  line.reserve(prefix.size() + format.size() + 96);
  line += prefix;
  if (stamp) {
    line += '[';
    AppendLineTime(line, now);
    line += "] ";
  }
  const std::size_t message = line.size();
  format_detail::Append(line, format, args);
  // Arguments carry text from requests and replies: it stays on this line.
  EscapeFrom(line, message);
  if (level != kInfo) AppendLocation(line, where);
  // Recorded before the newline is added and without the level prefix; the stamp and location,
  // where present, stay in.
  if (keep) history_.Record(level, std::string_view(line).substr(prefix.size()), now);
  line += '\n';

  if (sync) {
    WriteLine(fd_.load(std::memory_order_relaxed), line);
  } else {
    QueueOf(level).Push(std::move(line));
  }
}

void Logger::Init(int fd, int level) {
  fd_.store(fd, std::memory_order_relaxed);
  SetLevel(level);
  for (auto& q : queues_) q->StartWriter();
}

void Logger::Reset(int fd) {
  for (auto& q : queues_) {
    // The writer finishes its queue on the old descriptor, so it must stop before fd_ changes
    // below.
    q->StopWriter();
    q->Clear();
  }
  fd_.store(fd, std::memory_order_relaxed);
  level_.store(kInfo, std::memory_order_relaxed);
  timestamp_.store(true, std::memory_order_relaxed);
  clock_.store(&SystemNow, std::memory_order_relaxed);
  history_.Reset();
}

void Logger::Flush() {
  for (auto& q : queues_) q->WaitWritten();
}

std::size_t Logger::Queued(int level) {
  if (level < kError || level > kDebug) return 0;
  return QueueOf(level).Size();
}

void Logger::SetClock(testing::Clock clock) noexcept {
  clock_.store(clock ? clock : &SystemNow, std::memory_order_relaxed);
}

Logger& Default() {
  static Logger* const logger = new Logger(1);
  return *logger;
}

}  // namespace apigw::log::detail
