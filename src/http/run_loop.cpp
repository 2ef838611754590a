#include "http/run_loop.hpp"

#include <exception>

#include "log/log.hpp"

namespace apigw::http {

void RunLoop(boost::asio::io_context& io, std::string_view what) {
  while (true) {
    // run() may be called again after a handler threw: no restart needed.
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      log::Error("%s: unhandled exception: %s", what, std::string_view(e.what()));
    } catch (...) {
      log::Error("%s: unhandled exception of unknown type", what);
    }
  }
}

}  // namespace apigw::http
