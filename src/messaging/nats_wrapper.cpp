// NatsWrapper's connections: opening them (the option list, the main
// connection and the lanes), their events (loss, reconnect, close) and the
// watches on them, their figures, and closing them. Subscriptions are in
// subscriptions.cpp, publishing and requests in request.cpp.
#include "messaging/nats_wrapper.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>

#include <boost/asio/post.hpp>

#include "helpers/hide_password.hpp"
#include "log/log.hpp"
#include "messaging/event_loop.hpp"
#include "messaging/nats_conn.hpp"

namespace apigw::messaging {
namespace detail {

void ConnEvents::Add(LossListener* l) {
  std::lock_guard lock(mu_);
  l->prev_ = nullptr;
  l->next_ = first_;
  if (first_ != nullptr) first_->prev_ = l;
  first_ = l;
}

void ConnEvents::Remove(LossListener* l) {
  std::lock_guard lock(mu_);
  if (l->prev_ != nullptr) l->prev_->next_ = l->next_;
  else first_ = l->next_;
  if (l->next_ != nullptr) l->next_->prev_ = l->prev_;
  l->prev_ = l->next_ = nullptr;
}

void ConnEvents::Lost(const Error& err) {
  std::lock_guard lock(mu_);
  for (LossListener* l = first_; l != nullptr; l = l->next_) l->ConnectionLost(err);
}

void ConnEvents::MarkClosed() {
  {
    std::lock_guard lock(closedMu_);
    closed_ = true;
  }
  closedCv_.notify_all();
}

bool ConnEvents::WaitClosed(Duration limit) {
  std::unique_lock lock(closedMu_);
  return closedCv_.wait_for(lock, limit, [this] { return closed_; });
}

Error ConnectionDown(natsConnection* nc) {
  return NatsStatusError(natsConnection_IsClosed(nc) ? NATS_CONNECTION_CLOSED : NATS_CONNECTION_DISCONNECTED);
}

}  // namespace detail

namespace {

// The connection's own disconnected, reconnected and closed handlers: the
// option list's (logging) handler, then the listeners. Their closure is a
// reference to the events the closed handler, the library's last call, lets
// go of.
using EventsRef = std::shared_ptr<detail::ConnEvents>;

void OnDisconnectedEvent(natsConnection* nc, void* closure) {
  detail::ConnEvents& events = **static_cast<EventsRef*>(closure);
  if (events.onDisconnected != nullptr) events.onDisconnected(nc, nullptr);
  if (!natsConnection_IsClosed(nc)) events.disconnects.fetch_add(1, std::memory_order_relaxed);
  events.Lost(detail::ConnectionDown(nc));
}

void OnReconnectedEvent(natsConnection* nc, void* closure) {
  detail::ConnEvents& events = **static_cast<EventsRef*>(closure);
  if (events.onReconnected != nullptr) events.onReconnected(nc, nullptr);
  events.Reconnected();
}

void OnClosedEvent(natsConnection* nc, void* closure) {
  auto* ref = static_cast<EventsRef*>(closure);
  const EventsRef events = std::move(*ref);
  delete ref;
  if (events->onClosed != nullptr) events->onClosed(nc, nullptr);
  events->Lost(NatsStatusError(NATS_CONNECTION_CLOSED));
  events->MarkClosed();
}

class FunctionWatch final : public Watch, public detail::LossListener {
 public:
  FunctionWatch(EventsRef events, std::function<void(const Error&)> lost)
      : events_(std::move(events)), lost_(std::move(lost)) {
    events_->Add(this);
  }
  ~FunctionWatch() override { events_->Remove(this); }
  void ConnectionLost(const Error& err) override { lost_(err); }

 private:
  const EventsRef events_;
  const std::function<void(const Error&)> lost_;
};

class ReconnectWatch final : public Watch, public detail::ReconnectListener {
 public:
  ReconnectWatch(EventsRef events, std::function<void()> back) : events_(std::move(events)), back_(std::move(back)) {
    events_->AddReconnect(this);
  }
  ~ReconnectWatch() override { events_->RemoveReconnect(this); }
  void Reconnected() override { back_(); }

 private:
  const EventsRef events_;
  const std::function<void()> back_;
};

constexpr Duration kCloseWait = std::chrono::seconds(5);

std::vector<std::string> SplitServers(std::string_view servers) {
  std::vector<std::string> out;
  while (!servers.empty()) {
    const std::size_t comma = servers.find(',');
    std::string_view url = servers.substr(0, comma);
    servers = comma == std::string_view::npos ? std::string_view{} : servers.substr(comma + 1);
    while (!url.empty() && std::isspace(static_cast<unsigned char>(url.front()))) url.remove_prefix(1);
    while (!url.empty() && std::isspace(static_cast<unsigned char>(url.back()))) url.remove_suffix(1);
    if (url.empty()) continue;
    std::string full = url.find("://") == std::string_view::npos ? "nats://" : "";
    full += url;
    out.push_back(std::move(full));
  }
  return out;
}

// The status text, with the library's detail when it says more.
Error ConnectError(natsStatus s) {
  Error base = NatsStatusError(s);
  const char* detail = nats_GetLastError(nullptr);
  if (detail == nullptr || *detail == '\0') return base;
  std::string d = detail;
  // The library prefixes its own source location: "(conn.c:1905): ...".
  if (d.starts_with('(')) {
    if (const std::size_t end = d.find("): "); end != std::string::npos) d.erase(0, end + 3);
  }
  std::string lower = d;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (base.Message().ends_with(lower)) return base;
  return Error(base.Message() + ": " + d, base.Kind());
}

constexpr int kDeliveryThreads = 1;

struct OptionsFree {
  void operator()(natsOptions* o) const { natsOptions_Destroy(o); }
};

// "host:port" of a server URL, without scheme, credentials or path.
std::string_view HostPort(std::string_view url) {
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find('/'));
  if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return url;
}

// One connection. A quiet one (a lane) keeps the option list's logging
// handlers to itself.
Result<std::shared_ptr<detail::Conn>> OpenConn(const std::vector<std::string>& urls, const NatsOptions& options,
                                               boost::asio::io_context* loop, bool quiet) {
  natsOptions* raw = nullptr;
  if (natsStatus s = natsOptions_Create(&raw); s != NATS_OK) return Fail(NatsStatusError(s));
  std::unique_ptr<natsOptions, OptionsFree> opts(raw);

  std::vector<const char*> ptrs;
  for (const std::string& u : urls) ptrs.push_back(u.c_str());
  if (natsStatus s = natsOptions_SetServers(raw, ptrs.data(), static_cast<int>(ptrs.size())); s != NATS_OK) {
    return Fail(ConnectError(s));
  }
  // Per-request reply subscriptions must not cost a thread each. One
  // delivery thread: under load it hands over several replies per wake-up,
  // where four threads woke once per reply (about 12% more CPU per request).
  // A push being decoded (an auth snapshot) holds the replies meanwhile, for
  // milliseconds.
  static const bool pool_sized = [] {
    nats_Open(-1);
    return nats_SetMessageDeliveryPoolSize(kDeliveryThreads) == NATS_OK;
  }();
  (void)pool_sized;
  natsOptions_UseGlobalMessageDelivery(raw, true);
  // A request without a responder waits for its timeout, as callers expect,
  // instead of getting an empty status message on the reply subject.
  natsOptions_DisableNoResponders(raw, true);
  // Requests wait for their replies: buffering a publish for the library's
  // flusher would add its delay to every round trip. APIGW_NATS_BATCHING
  // builds the library's default instead, for the load benchmark's comparison.
#ifndef APIGW_NATS_BATCHING
  natsOptions_SetSendAsap(raw, true);
#endif

  NatsOptionTarget target{raw};
  for (const NatsOption& o : options) {
    if (auto r = o.apply(target); !r) return Fail(std::move(r.error()));
  }
  if (quiet) {
    // The main connection's server first: the gateway sits on one node.
    natsOptions_SetNoRandomize(raw, true);
    target = NatsOptionTarget{raw};
  }
  auto events = std::make_shared<detail::ConnEvents>();
  events->onDisconnected = target.disconnected;
  events->onReconnected = target.reconnected;
  events->onClosed = target.closed;
  auto ref = std::make_unique<EventsRef>(events);
  if (natsStatus s = natsOptions_SetDisconnectedCB(raw, OnDisconnectedEvent, ref.get()); s != NATS_OK) {
    return Fail(NatsStatusError(s));
  }
  // A lane's events have no reconnect listeners: watches are made on the main connection's.
  if (natsStatus s = natsOptions_SetReconnectedCB(raw, OnReconnectedEvent, ref.get()); s != NATS_OK) {
    return Fail(NatsStatusError(s));
  }
  if (natsStatus s = natsOptions_SetClosedCB(raw, OnClosedEvent, ref.get()); s != NATS_OK) {
    return Fail(NatsStatusError(s));
  }

  if (loop != nullptr) {
    if (natsStatus s = UseAsioEventLoop(raw, *loop); s != NATS_OK) return Fail(NatsStatusError(s));
  }
  natsConnection* nc = nullptr;
  // A failed connect calls no handler: the reference is still ours then.
  if (natsStatus s = natsConnection_Connect(&nc, raw); s != NATS_OK) return Fail(ConnectError(s));
  static_cast<void>(ref.release());  // the closed handler's from now on
  if (target.logConnected) {
    char url[512] = {0};
    natsConnection_GetConnectedUrl(nc, url, sizeof url);
    log::Info("Connected to NATS: %s", HidePassword(url));
  }
  return std::make_shared<detail::Conn>(nc, std::move(events));
}

}  // namespace

Result<std::unique_ptr<NatsWrapper>> ConnectNats(std::string_view servers, const NatsOptions& options,
                                                 boost::asio::io_context* loop,
                                                 std::span<boost::asio::io_context* const> laneLoops) {
  const std::vector<std::string> urls = SplitServers(servers);
  if (urls.empty()) return Fail(NatsStatusError(NATS_NO_SERVER));
  auto main = OpenConn(urls, options, loop, false);
  if (!main) return Fail(std::move(main.error()));
  auto wrapper = std::make_unique<NatsWrapper>(std::move(*main), loop);
  std::vector<std::string> laneUrls = urls;
  if (!laneLoops.empty()) {
    char url[512] = {0};
    natsConnection_GetConnectedUrl(wrapper->Native(), url, sizeof url);
    const std::string_view at = HostPort(url);
    std::stable_partition(laneUrls.begin(), laneUrls.end(), [&](const std::string& u) { return HostPort(u) == at; });
  }
  for (boost::asio::io_context* l : laneLoops) {
    if (l == nullptr || l == loop) continue;
    auto lane = OpenConn(laneUrls, options, l, true);
    if (!lane) {
      log::Warning("NATS: a further connection for requests failed, its loop uses the main one: %v", lane.error());
      continue;
    }
    wrapper->AddLane(std::move(*lane), *l);
  }
  return wrapper;
}

NatsWrapper::NatsWrapper(std::shared_ptr<detail::Conn> conn, boost::asio::io_context* loop) {
  lanes_.push_back(MakeLane(std::move(conn), loop, settings_));
}

NatsWrapper::Lane NatsWrapper::MakeLane(std::shared_ptr<detail::Conn> conn, boost::asio::io_context* loop,
                                        const ReplyInboxSettings& s) {
  Lane lane{loop, std::move(conn), nullptr};
  lane.replies = std::make_shared<ReplyInboxes>(lane.conn, s, loop);
  lane.replies->Start();
  if (loop != nullptr) {
    boost::asio::post(*loop, [runs = lane.loopRuns] { runs->store(true); });
    // The first step of a reply's way to its request (request.cpp).
    SetAfterRead(lane.conn->nc,
                 std::bind_front(&NatsWrapper::CollectReplies, std::weak_ptr<ReplyInboxes>(lane.replies)));
  }
  return lane;
}

void NatsWrapper::AddLane(std::shared_ptr<detail::Conn> conn, boost::asio::io_context& loop) {
  lanes_.push_back(MakeLane(std::move(conn), &loop, settings_));
}

ReplyInboxStats NatsWrapper::ReplyStats() const {
  ReplyInboxStats out;
  for (const Lane& l : lanes_) out += l.replies->Stats();
  return out;
}

void NatsWrapper::SetReplyInboxSettings(const ReplyInboxSettings& s) {
  settings_ = s;
  for (Lane& l : lanes_) {
    l.replies->Close();
    l = MakeLane(std::move(l.conn), l.loop, s);
  }
}

WatchPtr NatsWrapper::WatchConnectionLoss(std::function<void(const Error&)> lost) {
  return std::make_unique<FunctionWatch>(Main()->events, std::move(lost));
}

WatchPtr NatsWrapper::WatchReconnect(std::function<void()> back) {
  return std::make_unique<ReconnectWatch>(Main()->events, std::move(back));
}

natsConnection* NatsWrapper::Native() const noexcept { return Main()->nc; }

Result<> NatsWrapper::Flush() {
  if (natsStatus s = natsConnection_FlushTimeout(Main()->nc, 10'000); s != NATS_OK) return Fail(NatsStatusError(s));
  return {};
}

bool NatsWrapper::IsConnected() const { return natsConnection_Status(Main()->nc) == NATS_CONN_STATUS_CONNECTED; }

std::int64_t NatsWrapper::MaxPayload() const { return natsConnection_GetMaxPayload(Main()->nc); }

std::vector<std::string> NatsWrapper::Servers() const {
  char** list = nullptr;
  int count = 0;
  std::vector<std::string> out;
  if (natsConnection_GetServers(Main()->nc, &list, &count) != NATS_OK) return out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    out.emplace_back(list[i]);
    free(list[i]);
  }
  free(list);
  return out;
}

ConnStats NatsWrapper::Stats() const {
  // Every connection's: a lane that drops and comes back counts as well.
  ConnStats out;
  natsStatistics* stats = nullptr;
  if (natsStatistics_Create(&stats) != NATS_OK) return out;
  for (std::size_t i = 0; i < lanes_.size(); ++i) {
    ConnStats one;
    if (natsConnection_GetStats(lanes_[i].conn->nc, stats) != NATS_OK) continue;
    natsStatistics_GetCounts(stats, &one.inMsgs, &one.inBytes, &one.outMsgs, &one.outBytes, &one.reconnects);
    out.inMsgs += one.inMsgs;
    out.inBytes += one.inBytes;
    out.outMsgs += one.outMsgs;
    out.outBytes += one.outBytes;
    out.reconnects += one.reconnects;
    out.disconnects += lanes_[i].conn->events->disconnects.load(std::memory_order_relaxed);
  }
  natsStatistics_Destroy(stats);
  return out;
}

namespace {

// A loop-served connection is closed on its loop: the loop may be reading
// from the socket at any moment (over TLS inside the TLS library), and the
// close ends the socket under that read. A loop that does not run reads
// nothing either: one that never ran (a start-up that failed) is not
// waited for, one that stopped answering only up to a bound.
void CloseOnItsLoop(boost::asio::io_context* loop, const std::atomic<bool>& loopRuns,
                    const std::shared_ptr<detail::Conn>& conn) {
  if (loop == nullptr || !loopRuns.load() || loop->stopped() || loop->get_executor().running_in_this_thread()) {
    natsConnection_Close(conn->nc);
    return;
  }
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  boost::asio::post(*loop, [conn, closed] {
    natsConnection_Close(conn->nc);
    closed->set_value();
  });
  if (done.wait_for(kCloseWait) != std::future_status::ready) natsConnection_Close(conn->nc);
}

}  // namespace

NatsWrapper::~NatsWrapper() { Close(); }

void NatsWrapper::Close() {
  for (Lane& l : lanes_) {
    if (l.loop != nullptr) SetAfterRead(l.conn->nc, {});
    CloseOnItsLoop(l.loop, *l.loopRuns, l.conn);
  }
  for (Lane& l : lanes_) {
    l.conn->events->WaitClosed(kCloseWait);
    l.replies->Close();
  }
}

Result<> CloseNatsLibrary(Duration limit) {
  // 0 would mean "as long as it takes".
  const std::int64_t ms = std::max<std::int64_t>(1, detail::Millis(limit));
  if (natsStatus s = nats_CloseAndWait(ms); s != NATS_OK) return Fail(NatsStatusError(s));
  return {};
}

}  // namespace apigw::messaging
