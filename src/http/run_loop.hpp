// The loop of a thread that runs an io_context for the whole process: an
// exception that escapes one handler is logged and the context runs on, so
// that no single request can end the process.
#pragma once

#include <string_view>

#include <boost/asio/io_context.hpp>

namespace apigw::http {

// Runs io until it is stopped or out of work. `what` names the thread in
// the error line ("api: unhandled exception: ...").
void RunLoop(boost::asio::io_context& io, std::string_view what);

}  // namespace apigw::http
