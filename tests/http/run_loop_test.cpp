// The loop of the I/O threads: a handler's exception is logged and the
// context keeps running the handlers after it.
#include "http/run_loop.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "monitoring/log_capture.hpp"

namespace apigw::http {
namespace {

namespace asio = boost::asio;

TEST(RunLoop, AThrowingHandlerIsLoggedAndTheRestStillRun) {
  monitoring::LogCapture log(log::kError);
  asio::io_context io;
  int ran = 0;
  asio::post(io, [] { throw std::runtime_error("boom"); });
  asio::post(io, [&] { ++ran; });
  asio::post(io, [] { throw 42; });
  // a coroutine whose completion rethrows, as a handler that does not expect failure would
  asio::co_spawn(
      io,
      []() -> asio::awaitable<void> {
        asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
        co_await t.async_wait(asio::use_awaitable);
        throw std::logic_error("late");
      },
      [](const std::exception_ptr& e) {
        if (e) std::rethrow_exception(e);
      });
  asio::post(io, [&] { ++ran; });

  RunLoop(io, "api");  // returns once out of work
  EXPECT_EQ(ran, 2);
  const std::string lines = log.Output();
  EXPECT_NE(lines.find("api: unhandled exception: boom"), std::string::npos) << lines;
  EXPECT_NE(lines.find("api: unhandled exception of unknown type"), std::string::npos) << lines;
  EXPECT_NE(lines.find("api: unhandled exception: late"), std::string::npos) << lines;
}

TEST(RunLoop, EndsWhenTheContextIsStopped) {
  monitoring::LogCapture log(log::kError);
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { RunLoop(io, "management"); });
  asio::post(io, [] { throw std::runtime_error("first"); });
  asio::post(io, [&] { io.stop(); });
  runner.join();  // a hang here is the failure
  EXPECT_TRUE(io.stopped());
}

}  // namespace
}  // namespace apigw::http
