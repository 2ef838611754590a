// NatsWrapper: the process's one NATS connection over the client library
// (libnats), implementing NatsHelper. ConnectNats opens it from the server
// list and the option list made by ClientOpts. Its sources, by job:
// nats_wrapper.cpp connects, watches and closes the connections (the main one
// and the lanes), subscriptions.cpp subscribes, request.cpp publishes and
// makes requests.
#pragma once

#include <nats/nats.h>

#include <atomic>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "messaging/client_opts.hpp"
#include "messaging/nats_helper.hpp"
#include "messaging/reply_inboxes.hpp"

namespace apigw::messaging {

namespace detail {
struct Conn;
}

class NatsWrapper final : public NatsHelper {
 public:
  // loop: the one serving the connection's socket, if any (event_loop.hpp).
  explicit NatsWrapper(std::shared_ptr<detail::Conn> conn, boost::asio::io_context* loop = nullptr);
  ~NatsWrapper() override;  // closes the connection
  NatsWrapper(const NatsWrapper&) = delete;
  NatsWrapper& operator=(const NatsWrapper&) = delete;

  // The client library's own connection, for everything not wrapped here.
  // Owned by the wrapper.
  natsConnection* Native() const noexcept;

  void Close() override;
  Result<> Flush() override;
  bool IsConnected() const override;
  std::int64_t MaxPayload() const override;
  std::string NewRespInbox() const override;
  int NumSubscriptions() const override;
  std::vector<std::string> Servers() const override;
  ConnStats Stats() const override;

  Result<> PublishBytes(std::string_view subject, std::string_view reply, std::string_view data) override;
  Result<SubscriptionPtr> Subscribe(std::string_view subject, MsgHandler handler) override;
  Result<SubscriptionPtr> QueueSubscribe(std::string_view subject, std::string_view queue, MsgHandler handler) override;
  Result<NatsSubHelperPtr> SubSync(std::string_view subject) override;
  Result<NatsSubHelperPtr> SubSyncWithBuffer(std::string_view subject, int n) override;
  WatchPtr WatchConnectionLoss(std::function<void(const Error&)> lost) override;
  // Reconnects of the main connection only: the lanes carry no pushes.
  WatchPtr WatchReconnect(std::function<void()> back) override;

  Result<Msg> RequestMsg(std::string_view subject, std::string_view data, std::string_view reply,
                         Duration timeout) override;
  // Both awaitable forms subscribe their reply subject through the chosen
  // connection's ReplyInboxes; made on a loop that serves a lane of its own,
  // they go over that lane (request.cpp lists the way a reply takes back).
  boost::asio::awaitable<Result<Msg>> RequestMsgOnReplyAsync(std::string subject, std::string data, std::string reply,
                                                             Duration timeout) override;
  // The subject is a fresh one from those ReplyInboxes.
  boost::asio::awaitable<Result<Msg>> RequestMsgOnReplyInboxAsync(std::string subject, std::string data,
                                                                  Duration timeout) override;
  ReplyInboxStats ReplyStats() const override;
  // Replaces the reply subjects' settings; only before the first request.
  void SetReplyInboxSettings(const ReplyInboxSettings& s);

  // A further connection (a lane) for the requests to the core made on
  // `loop`, which serves its socket: their replies are then read on the
  // thread that waits for them, and the loops do not share a connection
  // lock. Only before the first request.
  void AddLane(std::shared_ptr<detail::Conn> conn, boost::asio::io_context& loop);

 private:
  struct Lane {
    boost::asio::io_context* loop;  // serving the socket; none: the library's threads
    std::shared_ptr<detail::Conn> conn;
    std::shared_ptr<ReplyInboxes> replies;
    // While it is down and its requests go over the main connection; said
    // once in the log per outage.
    std::shared_ptr<std::atomic<bool>> failedOver = std::make_shared<std::atomic<bool>>(false);
    // Set once the loop has run something of ours: a connection is then
    // closed on it (Close).
    std::shared_ptr<std::atomic<bool>> loopRuns = std::make_shared<std::atomic<bool>>(false);
  };
  Lane MakeLane(std::shared_ptr<detail::Conn> conn, boost::asio::io_context* loop, const ReplyInboxSettings& s);
  // The lane of the calling thread's loop when it is up, else the main one.
  const Lane& LaneHere() const;
  // Both awaitable request forms; an empty reply: a fresh subject.
  boost::asio::awaitable<Result<Msg>> RequestOnLane(std::string subject, std::string data, std::string reply,
                                                    Duration timeout);
  // A loop-served lane's after-read hook (SetAfterRead), installed by MakeLane
  // and removed by Close: hands what the loop read to the lane's waiting
  // requests (ReplyInboxes::Collect).
  static void CollectReplies(const std::weak_ptr<ReplyInboxes>& replies);
  const std::shared_ptr<detail::Conn>& Main() const { return lanes_.front().conn; }
  static Result<> PublishOn(natsConnection* nc, std::string_view subject, std::string_view reply,
                            std::string_view data);

  ReplyInboxSettings settings_;
  std::vector<Lane> lanes_;  // the main connection first
};

// servers: one or more NATS URLs separated by commas ("nats://u:p@h:4222,h2:4222");
// an entry without a scheme is taken as nats://. Errors are the client's.
// With a loop, the connection's socket is served by it (event_loop.hpp);
// without, by the library's own threads. Each of laneLoops gets a lane of
// its own (NatsWrapper::AddLane), connected with the same options but
// logging nothing of its own: a lane that cannot connect is left out, and
// one that is down leaves its requests to the main connection.
Result<std::unique_ptr<NatsWrapper>> ConnectNats(std::string_view servers, const NatsOptions& options,
                                                 boost::asio::io_context* loop = nullptr,
                                                 std::span<boost::asio::io_context* const> laneLoops = {});

// For a process about to end: waits, at most `limit`, until the client
// library's own threads have ended, so that none of them runs while the
// process tears down what they use. Every connection must be destroyed (its
// wrapper and its subscriptions gone) first. Errors are the client's.
Result<> CloseNatsLibrary(Duration limit);

}  // namespace apigw::messaging
