// apigw-debug: asks a running gateway for its debug report over NATS and
// prints it. Without -id it waits for the next liveness ping of a gateway
// (every 5 seconds) to learn the component id its debug subject is named by.
#include <boost/json/parse.hpp>

#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "helpers/duration.hpp"
#include "log/log.hpp"
#include "messaging/client_opts.hpp"
#include "messaging/nats_wrapper.hpp"
#include "messaging/subject.hpp"
#include "flag_value.hpp"

namespace {

using namespace apigw;

// The component id of the first gateway that pings within `limit`.
std::optional<std::string> WaitForPing(messaging::NatsHelper& nc, Duration limit) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> id;
  auto any = messaging::NewAny();
  if (!any) return std::nullopt;
  auto sub = nc.Subscribe((*any)->AnyPing(), [&](messaging::Msg& m) {
    boost::system::error_code ec;
    const auto v = boost::json::parse(m.Data, ec);
    if (ec || !v.is_object()) return;
    const auto* component = v.as_object().if_contains("Component");
    const auto* cid = v.as_object().if_contains("ComponentID");
    if (!component || !cid || !component->is_string() || !cid->is_string() || component->as_string() != "api-gw")
      return;
    std::lock_guard lock(mu);
    if (!id) id = std::string(cid->as_string());
    cv.notify_all();
  });
  if (!sub) return std::nullopt;
  std::unique_lock lock(mu);
  cv.wait_for(lock, limit, [&] { return id.has_value(); });
  return id;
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
  if (opts.Err) {
    std::cerr << "apigw-debug: " << opts.Err->message() << "\n";
    return 1;
  }
  auto nc = messaging::ConnectNats(nats, opts.Options);
  if (!nc) {
    std::cerr << "apigw-debug: " << nc.error().message() << "\n";
    return 1;
  }
  if (id.empty()) {
    auto pinged = WaitForPing(**nc, std::chrono::seconds(12));
    if (!pinged) {
      std::cerr << "apigw-debug: no gateway pinged on " << nats << " within 12s\n";
      return 1;
    }
    id = *pinged;
  }
  auto agen = messaging::NewAPIGW();
  if (!agen) {
    std::cerr << "apigw-debug: " << agen.error().message() << "\n";
    return 1;
  }
  auto reply = (*nc)->RequestMsg((*agen)->APIGWDebug(id), "apigw-debug", (*nc)->NewRespInbox(), timeout);
  if (!reply) {
    std::cerr << "apigw-debug: " << reply.error().message() << "\n";
    return 1;
  }
  std::cout << reply->Data << "\n";
  return 0;
}
