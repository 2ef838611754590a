// The loop of a thread that runs an io_context for the whole process: an
// exception that escapes one handler is logged and the context runs on, so
// that no single request can end the process.
#pragma once

#include <chrono>
#include <string_view>

#include <boost/asio/io_context.hpp>

namespace apigw::http {

// Runs io until it is stopped or out of work. `what` names the thread in
// the error line ("api: unhandled exception: ...").
void RunLoop(boost::asio::io_context& io, std::string_view what);

// Called on a loop's own thread when its plain connections have gone a
// second without a request (the gateway hands that thread's allocator cache
// back then). Set before any loop runs; null for none.
void SetQuietHook(void (*hook)());

// When a connection last began waiting for a request, on any loop of any
// server: the gateway's memory upkeep tells a burst from rest by it.
std::chrono::steady_clock::time_point LastRequestWait();

}  // namespace apigw::http
