// The stop requests of a serving process: SIGTERM and SIGINT; SIGUSR2 from
// a supervisor whose new copy serves now; SIGHUP, a stop as well where no
// supervisor could reload (a supervised copy asks its supervisor to reload
// instead). They are
// blocked in every thread from the start of main and taken by one thread of
// their own, so that no library thread meets them and the default action
// never cuts the process short.
//
// The first request starts an orderly stop (a drain); a second one from the
// same sender ends the process at once with status 128 + the signal. Counting
// per sender matters when one stop arrives twice: a service manager signals
// every process of the service and a terminal's ^C reaches the whole process
// group, while the root supervisor passes on what it got as well.
#pragma once

#include <csignal>
#include <functional>
#include <string>

namespace apigw::priv {

// Blocks the stop signals in the calling thread, and so in every thread
// started from it afterwards. Call first thing in main.
void BlockStopSignals();
// The signals BlockStopSignals blocks.
sigset_t StopSignalSet();

// Starts the thread that takes the stop signals. Until a stop handler is
// set, a stop request ends the process at once with status 0: there is
// nothing to finish yet.
void WatchStopSignals();

// What the first stop request does; called on the watching thread, so it
// must return promptly. Set once serving has started.
void SetStopHandler(std::function<void(int signal)> on_stop);

// "SIGTERM", "SIGINT", ... ("signal 40" for one without a name).
std::string SignalName(int signal);

}  // namespace apigw::priv
