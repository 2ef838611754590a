// apigw-debug: asks a running gateway for its debug report over NATS and
// prints it. Without -id it waits for the next liveness ping of a gateway
// (every 5 seconds) to learn the component id its debug subject is named by.
#include <boost/json/parse.hpp>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "flag_value.hpp"
#include "helpers/duration.hpp"
#include "log/log.hpp"
#include "messaging/client_opts.hpp"
#include "messaging/nats_wrapper.hpp"
#include "messaging/subject.hpp"

namespace {

using namespace apigw;

// The component id of the first gateway that pings within `limit`. Polled
// on this thread: no delivery thread is left holding anything of ours.
std::optional<std::string> WaitForPing(messaging::NatsHelper& nc, Duration limit) {
  auto any = messaging::NewAny();
  if (!any) return std::nullopt;
  auto sub = nc.SubSync((*any)->AnyPing());
  if (!sub) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= Duration::zero()) return std::nullopt;
    auto m = (*sub)->NextMsg(std::chrono::duration_cast<Duration>(left));
    if (!m) return std::nullopt;
    boost::system::error_code ec;
    const auto v = boost::json::parse(m->data, ec);
    if (ec || !v.is_object()) continue;
    const auto* component = v.as_object().if_contains("Component");
    const auto* cid = v.as_object().if_contains("ComponentID");
    if (component && cid && component->is_string() && cid->is_string() && component->as_string() == "api-gw")
      return std::string(cid->as_string());
  }
}

// Finds the gateway when no id is given, asks it and prints its report; the
// exit status.
int Report(messaging::NatsHelper& nc, const std::string& nats, std::string id, Duration timeout) {
  if (id.empty()) {
    auto pinged = WaitForPing(nc, std::chrono::seconds(12));
    if (!pinged) {
      std::cerr << "apigw-debug: no gateway pinged on " << nats << " within 12s\n";
      return 1;
    }
    id = *pinged;
  }
  auto agen = messaging::NewAPIGW();
  if (!agen) {
    std::cerr << "apigw-debug: " << agen.error().Message() << "\n";
    return 1;
  }
  auto reply = nc.RequestMsg((*agen)->APIGWDebug(id), "apigw-debug", nc.NewRespInbox(), timeout);
  if (!reply) {
    std::cerr << "apigw-debug: " << reply.error().Message() << "\n";
    return 1;
  }
  // Written out now: standard output may be a file, and a report still in
  // the buffer is lost if anything goes wrong on the way out.
  std::cout << reply->data << "\n" << std::flush;
  if (!std::cout) {
    std::cerr << "apigw-debug: could not write the report\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string nats = "127.0.0.1:4222", id;
  Duration timeout = std::chrono::seconds(10);
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&](std::string_view flag) { return tools::FlagValue(a, flag); };
    if (auto v = value("-nats-server")) {
      nats = *v;
      continue;
    }
    if (auto v = value("-id")) {
      id = *v;
      continue;
    }
    if (auto v = value("-timeout")) {
      auto d = ParseDuration(*v);
      if (d && *d > Duration(0)) {
        timeout = *d;
        continue;
      }
    }
    std::cerr << "usage: apigw-debug [-nats-server=host:port] [-id=componentID] [-timeout=10s]\n";
    return 2;
  }

  log::InitNewLogger(2, log::kError);
  auto opts = messaging::ClientOpts(std::chrono::seconds(5), std::chrono::seconds(1), std::chrono::seconds(2), "", "",
                                    "", "", "apigw-debug", false, 2);
  if (opts.err) {
    std::cerr << "apigw-debug: " << opts.err->Message() << "\n";
    return 1;
  }
  auto nc = messaging::ConnectNats(nats, opts.options);
  if (!nc) {
    std::cerr << "apigw-debug: " << nc.error().Message() << "\n";
    return 1;
  }
  const int status = Report(**nc, nats, id, timeout);
  // The connection's handlers log and mask passwords with objects that die
  // with the process: end the connection, wait for its last handler, then
  // for the client library's threads, before anything is torn down.
  (*nc)->Close();
  nc->reset();
  if (auto closed = messaging::CloseNatsLibrary(std::chrono::seconds(5)); !closed) {
    std::cerr << "apigw-debug: " << closed.error().Message() << "\n";
  }
  return status;
}
