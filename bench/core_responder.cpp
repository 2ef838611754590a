// core_responder: the smallest core the request-path benchmark needs. On one
// libnats connection it answers the auth snapshot (its own key, one session)
// so that a real token validates, answers v1.kernos.account.all with a fixed
// listing of about 300 bytes, and answers anything else under v1.kernos with
// a null RespData. It writes a bearer token for the session to a file and,
// when asked, one account.all request it received, so that the bus
// requester can send exactly the bytes the gateway sends.
//
//   core_responder -nats=nats://127.0.0.1:4222 -token-file=PATH
//                  [-request-file=PATH] [-batching] [-duplicate-after=MS]
//
// "ready" on stdout once it is subscribed. -batching leaves libnats'
// default write buffering on; without it every reply is written at once.
// -duplicate-after=MS misbehaves as a core that answers twice: every listing
// is sent again MS milliseconds after its answer.
#include <nats/nats.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "devcore/signer.hpp"
#include "json/writer.hpp"

namespace {

constexpr std::string_view kSession = "bench-session";
constexpr std::string_view kSnapshotSubject = "v1.kernos.keys.all";
constexpr std::string_view kListSubject = "v1.kernos.account.all";

struct Config {
  std::string nats = "nats://127.0.0.1:4222";
  std::string tokenFile;
  std::string requestFile;
  bool batching = false;
  int duplicateAfterMs = -1;
};

// Copies of answers, sent once their time has come; one delay for all, so
// the queue stays in order.
class Copies {
 public:
  using Clock = std::chrono::steady_clock;
  void Start(natsConnection* nc, std::chrono::milliseconds after, const std::string* body) {
    nc_ = nc;
    after_ = after;
    body_ = body;
    thread_ = std::thread([this] { Run(); });
  }
  void Add(const char* reply) {
    std::lock_guard lock(mu_);
    queue_.push_back({Clock::now() + after_, reply});
    cv_.notify_one();
  }
  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    while (!stop_) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      if (Clock::now() < queue_.front().first) {
        cv_.wait_until(lock, queue_.front().first);
        continue;
      }
      const std::string reply = std::move(queue_.front().second);
      queue_.pop_front();
      lock.unlock();
      natsConnection_Publish(nc_, reply.c_str(), body_->data(), static_cast<int>(body_->size()));
      lock.lock();
    }
  }

  natsConnection* nc_ = nullptr;
  std::chrono::milliseconds after_{0};
  const std::string* body_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<Clock::time_point, std::string>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

struct Core {
  Config cfg;
  apigw::devcore::Signer signer;
  std::string snapshot;
  std::string listing;
  std::atomic<int> listed{0};
  Copies copies;
};

std::string Snapshot(const apigw::devcore::Signer& signer) {
  return apigw::devcore::SnapshotJSON(signer, {{std::string(kSession), 0}});
}

// Three accounts, the size of a short first page of a listing.
std::string Listing() {
  apigw::json::Writer w;
  w.BeginObject();
  w.Key("RespData");
  w.BeginArray();
  const char* names[] = {"alice", "bob", "carol"};
  for (int i = 0; i < 3; ++i) {
    const std::string name = names[i];
    w.BeginObject();
    w.Key("id"), w.Int(1001 + i);
    w.Key("name"), w.String(name);
    w.Key("email"), w.String(name + "@example.com");
    w.Key("accountType"), w.Int(1);
    w.Key("locked"), w.Bool(false);
    w.Key("created"), w.String("2024-03-0" + std::to_string(i + 1) + "T10:00:00Z");
    w.EndObject();
  }
  w.EndArray();
  w.Key("Count"), w.Int(3);
  w.EndObject();
  return std::move(w).Take();
}

void Reply(natsConnection* nc, natsMsg* m, const std::string& body) {
  const char* reply = natsMsg_GetReply(m);
  if (reply == nullptr || *reply == '\0') return;
  if (natsStatus s = natsConnection_Publish(nc, reply, body.data(), static_cast<int>(body.size())); s != NATS_OK)
    std::cerr << "core_responder: reply failed: " << natsStatus_GetText(s) << "\n";
}

void OnMsg(natsConnection* nc, natsSubscription*, natsMsg* m, void* closure) {
  auto& core = *static_cast<Core*>(closure);
  const std::string_view subject = natsMsg_GetSubject(m);
  if (subject == kListSubject) {
    // The thousandth request: one of the load generator's, not a readiness probe's.
    if (!core.cfg.requestFile.empty() && core.listed.fetch_add(1) == 999) {
      std::ofstream(core.cfg.requestFile, std::ios::binary).write(natsMsg_GetData(m), natsMsg_GetDataLength(m));
    }
    Reply(nc, m, core.listing);
    if (core.cfg.duplicateAfterMs >= 0 && natsMsg_GetReply(m) != nullptr) core.copies.Add(natsMsg_GetReply(m));
  } else if (subject == kSnapshotSubject) {
    Reply(nc, m, core.snapshot);
  } else {
    Reply(nc, m, R"({"RespData":null})");
  }
  natsMsg_Destroy(m);
}

bool Flag(std::string_view arg, std::string_view name, std::string& out) {
  if (!arg.starts_with(name) || arg.size() <= name.size() || arg[name.size()] != '=') return false;
  out = arg.substr(name.size() + 1);
  return true;
}

int Die(std::string_view what, natsStatus s) {
  std::cerr << "core_responder: " << what << ": " << natsStatus_GetText(s) << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before libnats starts its threads, so that only sigwait sees them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  Config cfg;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--")) a.remove_prefix(1);
    if (Flag(a, "-nats", cfg.nats) || Flag(a, "-token-file", cfg.tokenFile) ||
        Flag(a, "-request-file", cfg.requestFile))
      continue;
    if (std::string ms; Flag(a, "-duplicate-after", ms)) {
      cfg.duplicateAfterMs = std::atoi(ms.c_str());
      continue;
    }
    if (a == "-batching") {
      cfg.batching = true;
      continue;
    }
    std::cerr << "usage: core_responder -nats=URL -token-file=PATH [-request-file=PATH] [-batching] "
                 "[-duplicate-after=MS]\n";
    return 2;
  }
  if (cfg.tokenFile.empty()) {
    std::cerr << "core_responder: -token-file is required\n";
    return 2;
  }

  Core core{cfg, apigw::devcore::Signer(2048), {}, {}, {0}, {}};
  core.snapshot = Snapshot(core.signer);
  core.listing = Listing();
  {
    // A day is far longer than any run; the gateway checks expiry per request.
    std::ofstream out(cfg.tokenFile);
    out << core.signer.Token(kSession, "Bearer", 86400, "bench") << "\n";
    if (!out) {
      std::cerr << "core_responder: cannot write " << cfg.tokenFile << "\n";
      return 1;
    }
  }

  natsOptions* opts = nullptr;
  natsConnection* nc = nullptr;
  natsSubscription* sub = nullptr;
  if (natsStatus s = natsOptions_Create(&opts); s != NATS_OK) return Die("options", s);
  natsOptions_SetURL(opts, cfg.nats.c_str());
  natsOptions_SetName(opts, "bench-core");
  natsOptions_SetSendAsap(opts, !cfg.batching);
  natsOptions_SetMaxReconnect(opts, -1);
  if (natsStatus s = natsConnection_Connect(&nc, opts); s != NATS_OK) return Die("connect", s);
  if (cfg.duplicateAfterMs >= 0) core.copies.Start(nc, std::chrono::milliseconds(cfg.duplicateAfterMs), &core.listing);
  if (natsStatus s = natsConnection_Subscribe(&sub, nc, "v1.kernos.>", OnMsg, &core); s != NATS_OK)
    return Die("subscribe", s);
  // The load is far above libnats' default pending limits; a dropped request
  // would show as a gateway timeout, not as the cost being measured.
  natsSubscription_SetPendingLimits(sub, -1, -1);
  if (natsStatus s = natsConnection_Flush(nc); s != NATS_OK) return Die("flush", s);
  // A gateway that asked before we were up learns the key and the session now.
  natsConnection_Publish(nc, "v1.apigw.keys.update", core.snapshot.data(), static_cast<int>(core.snapshot.size()));
  natsConnection_Flush(nc);
  std::cout << "ready listing=" << core.listing.size() << "B" << std::endl;

  int sig = 0;
  sigwait(&set, &sig);

  natsSubscription_Destroy(sub);
  core.copies.Stop();
  natsConnection_Destroy(nc);
  natsOptions_Destroy(opts);
  nats_Close();
  return 0;
}
