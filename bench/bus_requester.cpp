// bus_requester: the bus ceiling of the request-path benchmark. It repeats
// the gateway's dispatch pattern on libnats without any HTTP in front: per
// request a fresh reply subject and an asynchronous subscription to it,
// auto-unsubscribe after one message, publish with that reply subject; the
// reply callback records the round trip and sends the next request. The
// connection is set up like the gateway's (shared delivery threads, no
// "no responders" status, writes sent at once unless -batching).
//
//   bus_requester -nats=URL [-subject=v1.kernos.account.all] [-payload-file=PATH]
//                 [-inflight=64] [-duration=10] [-batching] [-mux | -pool]
//
// Prints one line: requests=… rps=… p50_ms=… p99_ms=… errors=… payload=…B.
// Requests still unanswered two seconds after the end count as errors.
//
// -mux replaces the per-request subscription by one wildcard subscription
// for all replies (reply subject <inbox>.<slot>.<sequence>), one publish per
// request: what a multiplexed reply inbox would save, for comparison only.
//
// -pool gives every slot its own reply subject "_INBOX.controller.<NUID>",
// subscribed once before the clock starts and reused by each of the slot's
// requests: one publish per request and one exact subscription per request
// in flight, the cheapest pattern open to a gateway that shares the inbox
// prefix with other instances (a wildcard would catch their replies).
#include <nats/nats.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "messaging/subject.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The gateway's delivery pool size (messaging/nats_wrapper.cpp).
constexpr int kDeliveryThreads = 4;

// Round trips in 1 µs buckets up to 500 ms; slower ones share the last.
class Histogram {
 public:
  static constexpr std::size_t kBuckets = 500'000;
  Histogram() : counts_(new std::atomic<std::uint32_t>[kBuckets + 1]()) {}
  void Add(Clock::duration d) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    counts_[us < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(us), kBuckets)].fetch_add(
        1, std::memory_order_relaxed);
  }
  // The q-quantile in milliseconds (the bucket's upper edge).
  double Quantile(double q, std::uint64_t total) const {
    if (total == 0) return 0;
    const auto rank = static_cast<std::uint64_t>(q * static_cast<double>(total) + 0.5);
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i <= kBuckets; ++i) {
      seen += counts_[i].load(std::memory_order_relaxed);
      if (seen >= std::max<std::uint64_t>(rank, 1)) return static_cast<double>(i + 1) / 1000.0;
    }
    return static_cast<double>(kBuckets) / 1000.0;
  }

 private:
  std::unique_ptr<std::atomic<std::uint32_t>[]> counts_;
};

struct Bench;

struct Slot {
  Bench* bench = nullptr;
  std::size_t index = 0;
  natsSubscription* sub = nullptr;
  Clock::time_point start;
  std::atomic<std::uint64_t> seq{0};  // -mux: the request out
  std::string reply;                  // -pool: the slot's own reply subject
};

struct Bench {
  natsConnection* nc = nullptr;
  std::string subject = "v1.kernos.account.all";
  std::string payload;
  Clock::time_point end;
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> done{0};  // answered before the end
  std::atomic<std::uint64_t> errors{0};
  Histogram latency;
  std::mutex mu;
  std::condition_variable idle;
  int active = 0;  // slots with a request out, under mu
  bool mux = false;
  bool pool = false;
  std::string inbox;  // -mux: the wildcard subscription's prefix
  std::vector<Slot>* slots = nullptr;

  void Finish() {
    std::lock_guard lock(mu);
    if (--active == 0) idle.notify_all();
  }
};

void OnReply(natsConnection*, natsSubscription* sub, natsMsg* m, void* closure);

void Failed(Slot& s, natsStatus st) {
  std::cerr << "bus_requester: request failed: " << natsStatus_GetText(st) << "\n";
  s.bench->errors.fetch_add(1);
  s.bench->Finish();
}

void IssueMux(Slot& s) {
  Bench& b = *s.bench;
  const std::uint64_t seq = s.seq.fetch_add(1) + 1;
  const std::string reply = b.inbox + "." + std::to_string(s.index) + "." + std::to_string(seq);
  s.start = Clock::now();
  if (natsStatus st = natsConnection_PublishRequest(b.nc, b.subject.c_str(), reply.c_str(), b.payload.data(),
                                                    static_cast<int>(b.payload.size()));
      st != NATS_OK)
    Failed(s, st);
}

// -pool: the slot's subscription is already there; only the request goes out.
void IssuePooled(Slot& s) {
  Bench& b = *s.bench;
  s.start = Clock::now();
  if (natsStatus st = natsConnection_PublishRequest(b.nc, b.subject.c_str(), s.reply.c_str(), b.payload.data(),
                                                    static_cast<int>(b.payload.size()));
      st != NATS_OK)
    Failed(s, st);
}

// Sends the slot's next request the way the gateway's fetch does.
void Issue(Slot& s) {
  Bench& b = *s.bench;
  if (b.mux) return IssueMux(s);
  if (b.pool) return IssuePooled(s);
  const std::string reply = apigw::messaging::ReplyAddress{}.Generate("kernos", "");
  s.start = Clock::now();
  natsSubscription* sub = nullptr;
  natsStatus st = natsConnection_Subscribe(&sub, b.nc, reply.c_str(), OnReply, &s);
  if (st == NATS_OK) {
    s.sub = sub;
    st = natsSubscription_AutoUnsubscribe(sub, 1);
  }
  if (st == NATS_OK)
    st = natsConnection_PublishRequest(b.nc, b.subject.c_str(), reply.c_str(), b.payload.data(),
                                       static_cast<int>(b.payload.size()));
  if (st != NATS_OK) {
    if (sub != nullptr) natsSubscription_Destroy(sub);
    s.sub = nullptr;
    Failed(s, st);
  }
}

// Records the slot's answered request and sends its next one.
void Answered(Slot& s, Clock::time_point now) {
  Bench& b = *s.bench;
  if (now <= b.end) {
    b.latency.Add(now - s.start);
    b.done.fetch_add(1, std::memory_order_relaxed);
  }
  if (b.stopping.load(std::memory_order_relaxed) || now > b.end) return b.Finish();
  Issue(s);
}

void OnReply(natsConnection*, natsSubscription* sub, natsMsg* m, void* closure) {
  auto& s = *static_cast<Slot*>(closure);
  const auto now = Clock::now();
  if (natsMsg_GetDataLength(m) == 0) s.bench->errors.fetch_add(1);
  natsMsg_Destroy(m);
  // Already unsubscribed by the server-side limit; this frees our handle.
  natsSubscription_Destroy(sub);
  s.sub = nullptr;
  Answered(s, now);
}

// -pool: one request per slot is out at a time, so every reply is its answer.
void OnPooledReply(natsConnection*, natsSubscription*, natsMsg* m, void* closure) {
  auto& s = *static_cast<Slot*>(closure);
  const auto now = Clock::now();
  if (natsMsg_GetDataLength(m) == 0) s.bench->errors.fetch_add(1);
  natsMsg_Destroy(m);
  Answered(s, now);
}

// -mux: <inbox>.<slot>.<sequence>; a reply to an older request is dropped.
void OnMuxReply(natsConnection*, natsSubscription*, natsMsg* m, void* closure) {
  auto& b = *static_cast<Bench*>(closure);
  const auto now = Clock::now();
  std::string_view subject = natsMsg_GetSubject(m);
  subject.remove_prefix(std::min(subject.size(), b.inbox.size() + 1));
  const auto dot = subject.find('.');
  const std::size_t index = std::strtoull(std::string(subject.substr(0, dot)).c_str(), nullptr, 10);
  const std::uint64_t seq =
      dot == std::string_view::npos ? 0 : std::strtoull(std::string(subject.substr(dot + 1)).c_str(), nullptr, 10);
  const bool empty = natsMsg_GetDataLength(m) == 0;
  natsMsg_Destroy(m);
  if (index >= b.slots->size()) return;
  Slot& s = (*b.slots)[index];
  if (s.seq.load() != seq) return;
  if (empty) b.errors.fetch_add(1);
  Answered(s, now);
}

bool Flag(std::string_view arg, std::string_view name, std::string& out) {
  if (!arg.starts_with(name) || arg.size() <= name.size() || arg[name.size()] != '=') return false;
  out = arg.substr(name.size() + 1);
  return true;
}

// A request parameter map of the size the gateway sends for a listing.
std::string DefaultPayload() {
  std::string p =
      R"({"apimethod":"GET","apiversion":"v1","body":"","clientIP":"127.0.0.1","headers":{"Accept":["*/*"],)"
      R"("Authorization":[""],"User-Agent":["bench"]},"pathVars":{},"query":{},"sessionId":"bench-session",)"
      R"("traceId":"5kCNpYDSw3lMbgdkRIvp8X","url":"/api/v1/accounts","pad":")";
  p.append(600 - p.size() - 2, 'x');
  return p + "\"}";
}

}  // namespace

int main(int argc, char** argv) {
  std::string url = "nats://127.0.0.1:4222";
  std::string payload_file;
  std::string inflight_text = "64";
  std::string duration_text = "10";
  bool batching = false;
  Bench b;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--")) a.remove_prefix(1);
    if (Flag(a, "-nats", url) || Flag(a, "-subject", b.subject) || Flag(a, "-payload-file", payload_file) ||
        Flag(a, "-inflight", inflight_text) || Flag(a, "-duration", duration_text))
      continue;
    if (a == "-batching" || a == "-mux" || a == "-pool") {
      (a == "-mux" ? b.mux : a == "-pool" ? b.pool : batching) = true;
      continue;
    }
    std::cerr << "usage: bus_requester -nats=URL [-subject=S] [-payload-file=PATH] [-inflight=N] "
                 "[-duration=SECONDS] [-batching] [-mux | -pool]\n";
    return 2;
  }
  if (b.mux && b.pool) {
    std::cerr << "bus_requester: -mux and -pool exclude each other\n";
    return 2;
  }
  const int inflight = std::atoi(inflight_text.c_str());
  const double duration = std::atof(duration_text.c_str());
  if (inflight < 1 || duration <= 0) {
    std::cerr << "bus_requester: -inflight and -duration must be positive\n";
    return 2;
  }
  if (!payload_file.empty()) {
    std::ifstream in(payload_file, std::ios::binary);
    b.payload.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (b.payload.empty()) b.payload = DefaultPayload();

  nats_Open(-1);
  nats_SetMessageDeliveryPoolSize(kDeliveryThreads);
  natsOptions* opts = nullptr;
  natsOptions_Create(&opts);
  natsOptions_SetURL(opts, url.c_str());
  natsOptions_SetName(opts, "bench-requester");
  natsOptions_UseGlobalMessageDelivery(opts, true);
  natsOptions_DisableNoResponders(opts, true);
  natsOptions_SetSendAsap(opts, !batching);
  if (natsStatus s = natsConnection_Connect(&b.nc, opts); s != NATS_OK) {
    std::cerr << "bus_requester: connect: " << natsStatus_GetText(s) << "\n";
    return 1;
  }

  std::vector<Slot> slots(static_cast<std::size_t>(inflight));
  b.slots = &slots;
  natsSubscription* mux_sub = nullptr;
  if (b.mux) {
    b.inbox = apigw::messaging::ReplyAddress{}.Generate("kernos", "");
    const std::string wildcard = b.inbox + ".>";
    if (natsStatus s = natsConnection_Subscribe(&mux_sub, b.nc, wildcard.c_str(), OnMuxReply, &b); s != NATS_OK) {
      std::cerr << "bus_requester: subscribe: " << natsStatus_GetText(s) << "\n";
      return 1;
    }
    natsSubscription_SetPendingLimits(mux_sub, -1, -1);
    natsConnection_Flush(b.nc);
  }
  if (b.pool) {
    for (Slot& s : slots) {
      s.reply = apigw::messaging::ReplyAddress{}.Generate("kernos", "");
      if (natsStatus st = natsConnection_Subscribe(&s.sub, b.nc, s.reply.c_str(), OnPooledReply, &s); st != NATS_OK) {
        std::cerr << "bus_requester: subscribe: " << natsStatus_GetText(st) << "\n";
        return 1;
      }
    }
    // Every subscription is in place at the server before the clock starts.
    natsConnection_Flush(b.nc);
  }
  const auto start = Clock::now();
  b.end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(duration));
  b.active = inflight;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    slots[i].bench = &b;
    slots[i].index = i;
    Issue(slots[i]);
  }
  std::this_thread::sleep_until(b.end);
  b.stopping = true;
  std::uint64_t lost = 0;
  {
    std::unique_lock lock(b.mu);
    if (!b.idle.wait_for(lock, std::chrono::seconds(2), [&] { return b.active == 0; }))
      lost = static_cast<std::uint64_t>(b.active);
  }

  const std::uint64_t done = b.done.load();
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(3);
  out << "requests=" << done << " rps=" << static_cast<double>(done) / duration
      << " p50_ms=" << b.latency.Quantile(0.50, done) << " p99_ms=" << b.latency.Quantile(0.99, done)
      << " errors=" << b.errors.load() + lost << " payload=" << b.payload.size() << "B";
  std::cout << out.str() << std::endl;
  if (lost != 0) {
    // Replies may still come for the lost slots: leave without tearing down under them.
    std::_Exit(0);
  }
  if (mux_sub != nullptr) natsSubscription_Destroy(mux_sub);
  if (b.pool)
    for (Slot& s : slots) natsSubscription_Destroy(s.sub);
  natsConnection_Destroy(b.nc);
  natsOptions_Destroy(opts);
  nats_Close();
  return 0;
}
