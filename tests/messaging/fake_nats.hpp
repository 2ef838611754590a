// A NatsHelper without a server, for the inbox pool: callback subscriptions
// are kept by subject so a test can deliver messages to them, the next
// subscriptions or unsubscriptions can be made to fail, and the connection
// can be taken down and brought back, as its watches hear. For the gateway's
// request path, RequestMsgOnReplyAsync answers with what `respond` gives;
// ReplyStats gives what `replyStats` holds.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "helpers/nuid.hpp"
#include "messaging/nats_helper.hpp"

namespace apigw::messaging::testing {

class FakeNats final : public NatsHelper {
 public:
  struct State {
    std::mutex mu;
    std::map<std::string, MsgHandler> handlers;  // live callback subscriptions
    int failSubscribes = 0;                      // the next n subscriptions fail
    int failUnsubscribes = 0;                    // the next n unsubscriptions fail
    int subscribeCalls = 0;
    bool connected = true;
    std::map<int, std::function<void(const Error&)>> watchers;
    std::map<int, std::function<void()>> reconnectWatchers;
    int nextWatch = 0;
    // RequestMsgOnReplyAsync's answer to (subject, data, timeout); unset: an error.
    std::function<Result<Msg>(const std::string&, const std::string&, Duration)> respond;
  };

  class ConnWatch final : public Watch {
   public:
    ConnWatch(std::shared_ptr<State> st, int id) : st_(std::move(st)), id_(id) {}
    ~ConnWatch() override {
      std::lock_guard lock(st_->mu);
      st_->watchers.erase(id_);
      st_->reconnectWatchers.erase(id_);
    }

   private:
    std::shared_ptr<State> st_;
    int id_;
  };

  class Sub final : public Subscription {
   public:
    Sub(std::shared_ptr<State> st, std::string subject) : st_(std::move(st)), subject_(std::move(subject)) {}
    ~Sub() override {
      std::lock_guard lock(st_->mu);
      st_->handlers.erase(subject_);
    }
    std::string Subject() const override { return subject_; }
    Result<> Unsubscribe() override {
      std::lock_guard lock(st_->mu);
      if (st_->failUnsubscribes > 0) {
        --st_->failUnsubscribes;
        return Fail("nats: connection closed");
      }
      st_->handlers.erase(subject_);
      return {};
    }

   private:
    std::shared_ptr<State> st_;
    std::string subject_;
  };

  std::shared_ptr<State> st = std::make_shared<State>();

  // Hands `m` to the subscription on `subject`, as a delivery thread would.
  bool Deliver(const std::string& subject, Msg m) {
    MsgHandler h;
    {
      std::lock_guard lock(st->mu);
      auto it = st->handlers.find(subject);
      if (it == st->handlers.end()) return false;
      h = it->second;
    }
    h(m);
    return true;
  }

  // The connection goes down with err, as the library reports it, or comes back.
  void LoseConnection(const Error& err) {
    std::lock_guard lock(st->mu);
    st->connected = false;
    for (auto& [id, lost] : st->watchers) lost(err);
  }
  void Restore() {
    std::lock_guard lock(st->mu);
    st->connected = true;
    for (auto& [id, back] : st->reconnectWatchers) back();
  }

  int Live() const {
    std::lock_guard lock(st->mu);
    return static_cast<int>(st->handlers.size());
  }

  Result<SubscriptionPtr> Subscribe(std::string_view subject, MsgHandler handler) override {
    std::lock_guard lock(st->mu);
    ++st->subscribeCalls;
    if (st->failSubscribes > 0) {
      --st->failSubscribes;
      return Fail("nats: connection closed");
    }
    st->handlers.insert_or_assign(std::string(subject), std::move(handler));
    return std::make_unique<Sub>(st, std::string(subject));
  }

  std::string NewRespInbox() const override { return "_INBOX." + NextNuid(); }

  bool IsConnected() const override {
    std::lock_guard lock(st->mu);
    return st->connected;
  }
  WatchPtr WatchConnectionLoss(std::function<void(const Error&)> lost) override {
    return AddWatch(st->watchers, std::move(lost));
  }
  WatchPtr WatchReconnect(std::function<void()> back) override {
    return AddWatch(st->reconnectWatchers, std::move(back));
  }

  // What the server takes, as its INFO would say (nats-server's default).
  std::int64_t maxPayload = 1 << 20;
  std::int64_t MaxPayload() const override { return maxPayload; }

  ReplyInboxStats replyStats;
  ReplyInboxStats ReplyStats() const override { return replyStats; }

  // Not used by the pool or the request path.
  void Close() override {}
  Result<> Flush() override { return {}; }
  int NumSubscriptions() const override { return Live(); }
  std::vector<std::string> Servers() const override { return {}; }
  ConnStats Stats() const override { return {}; }
  Result<> PublishBytes(std::string_view, std::string_view, std::string_view) override { return {}; }
  Result<SubscriptionPtr> QueueSubscribe(std::string_view, std::string_view, MsgHandler) override {
    return Fail("unused");
  }
  Result<NatsSubHelperPtr> SubSync(std::string_view) override { return Fail("unused"); }
  Result<NatsSubHelperPtr> SubSyncWithBuffer(std::string_view, int) override { return Fail("unused"); }
  Result<Msg> RequestMsg(std::string_view, std::string_view, std::string_view, Duration) override {
    return Fail("unused");
  }
  // The reply-inbox form is NatsHelper's fallback: a fresh reply subject, then this.
  boost::asio::awaitable<Result<Msg>> RequestMsgOnReplyAsync(std::string subject, std::string data, std::string,
                                                             Duration timeout) override {
    std::function<Result<Msg>(const std::string&, const std::string&, Duration)> respond;
    {
      std::lock_guard lock(st->mu);
      respond = st->respond;
    }
    if (!respond) co_return Fail("unused");
    co_return respond(subject, data, timeout);
  }

 private:
  template <class Fn>
  WatchPtr AddWatch(std::map<int, Fn>& to, Fn fn) {
    std::lock_guard lock(st->mu);
    const int id = st->nextWatch++;
    to.emplace(id, std::move(fn));
    return std::make_unique<ConnWatch>(st, id);
  }
};

}  // namespace apigw::messaging::testing
