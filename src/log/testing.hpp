// Hooks for tests: put the process-wide logger back into its state before
// start-up with an output of the test's choosing, wait for the writers, and
// fix the clock.
#pragma once

#include <chrono>
#include <cstddef>

namespace apigw::log::testing {

// Writers stopped (after writing what they hold), queues emptied, level
// info, timestamps on, no history, system clock; lines go to fd until
// InitNewLogger names another destination.
void Reset(int fd = 1);

// Returns once every queue with a running writer has been written out.
void Flush();

// Lines waiting in the queue of a level.
std::size_t Queued(int level);

using Clock = std::chrono::system_clock::time_point (*)();
void SetClock(Clock clock);  // nullptr: the system clock

}  // namespace apigw::log::testing
