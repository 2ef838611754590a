#include "invalidation/fan_out.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <ctime>
#include <exception>
#include <vector>

#include "auth/domains.hpp"
#include "helpers/format.hpp"
#include "log/log.hpp"
#include "messaging/inbox.hpp"
#include "messaging/subject.hpp"

namespace apigw::invalidation {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr Duration kDefaultBudget = std::chrono::seconds(3);
constexpr auto kStaleAfter = std::chrono::seconds(60);

FanOutResult BadRequest(std::string message) {
  FanOutResult out;
  out.status = 400;
  out.err = Error(std::move(message));
  return out;
}

// "2006-01-02 15:04:05.123 +0000 UTC": the install time in the stale warning.
std::string UTCText(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1'000'000'000);
  long frac = static_cast<long>(ns % 1'000'000'000);
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  std::string out = buf;
  if (frac != 0) {
    char f[16];
    std::snprintf(f, sizeof f, ".%09ld", frac);
    std::string_view fs = f;
    while (fs.back() == '0') fs.remove_suffix(1);
    out += fs;
  }
  out += " +0000 UTC";
  return out;
}

// An agent's subject name becomes one token of the subjects it is sent: a
// dot or a wildcard in it would address other subscribers than the agent.
bool IsSubjectToken(std::string_view name) {
  for (const char c : name) {
    if (c == '.' || c == '*' || c == '>' || static_cast<unsigned char>(c) <= ' ' || c == '\x7f') return false;
  }
  return true;
}

// Hands the inbox back however the worker ends.
class ReservedInbox {
 public:
  explicit ReservedInbox(messaging::InboxPool& pool) : pool_(pool), inbox_(pool.ReserveInbox()) {}
  ~ReservedInbox() { pool_.ReleaseInbox(std::move(inbox_)); }
  ReservedInbox(const ReservedInbox&) = delete;
  ReservedInbox& operator=(const ReservedInbox&) = delete;
  messaging::Inbox& operator*() { return inbox_; }
  messaging::Inbox* operator->() { return &inbox_; }

 private:
  messaging::InboxPool& pool_;
  messaging::Inbox inbox_;
};

// The reply on exactly `reply` before `deadline`; anything else that reaches
// the inbox is skipped.
asio::awaitable<Result<messaging::Msg>> AwaitReply(messaging::InboxSubscription& sub, const std::string& reply,
                                                   Clock::time_point deadline) {
  while (true) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) co_return Fail(messaging::NatsTimeout());
    auto next = sub.NextMsg(std::chrono::duration_cast<Duration>(left));
    Result<messaging::Msg> msg = co_await std::move(next);
    if (!msg || msg->subject == reply) co_return msg;
  }
}

// Every worker's result in the order they finished, and the wake-up of the
// fan-out once the last is in. Touched on the fan-out's strand only.
struct Results {
  explicit Results(const asio::any_io_executor& ex, std::size_t n) : pending(n), done(ex, Clock::time_point::max()) {
    queue.reserve(n);
  }
  std::vector<workerResponse> queue;
  std::size_t pending;
  asio::steady_timer done;
};

asio::awaitable<FanOutResult> Run(FanOut f, const ds::RequestParams& p) {
  // 1. The record: parsed by the pipeline, or decoded here.
  ds::BasicInvalidationRequest req;
  if (p.parsedBody) {
    req = *p.parsedBody;
  } else {
    auto parsed = ds::ParseBasicInvalidationRequest(p.body);
    if (!parsed) {
      log::Warning("failed to unmarshal to struct: %v", parsed.error());
      co_return BadRequest("Could not handle request: request could not be parsed");
    }
    req = std::move(*parsed);
  }
  // 2.-3. Normalised, then checked.
  req.domain = auth::normalizeFQDN(req.domain);
  if (auto invalid = ds::CheckBasicInvalidationRequest(req)) {
    co_return BadRequest(Sprintf("Could not handle request: %s", *invalid));
  }
  // 4. One record for every agent.
  const Duration budget = req.attemptTtl == Duration::zero() ? kDefaultBudget : req.attemptTtl;
  const auto message =
      std::make_shared<const std::string>(AgentInvalidationJSON(budget, req.method, req.domain, req.path, req.headers));

  // 5.-8. The routing data as installed now; it stays alive while in use.
  const std::shared_ptr<const RoutingData> routing = f.routing.Current();
  if (!routing) {
    co_return BadRequest(
        "necessary basic invalidation information hasn't yet been synced from kernos. Request will not be "
        "processed.");
  }
  if (std::chrono::system_clock::now() - routing->updated > kStaleAfter) {
    log::Warning("necessary basic invalidation information has not been synced since: %v", UTCText(routing->updated));
  }
  const std::span<const ds::BasicInvalidationAgent> agents = AgentsFor(routing->data, req.domain, req.broadcast);
  if (agents.empty()) co_return BadRequest("no agents found for the domain");

  // 9.-10. One worker per agent, all at once; wait for the last.
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  Results results(ex, agents.size());
  for (const ds::BasicInvalidationAgent& agent : agents) {
    asio::co_spawn(ex, worker(f, agent, req.retries, message, budget),
                   [&results, agent](const std::exception_ptr& e, workerResponse r) {
                     if (e) {
                       // Nothing a worker does should throw; if it does, its
                       // agent is reported failed and the others go on.
                       r = workerResponse{};
                       r.response.agentName = agent.agentName;
                       r.response.agentId = agent.agentId;
                       r.response.error = "internal error";
                     }
                     results.queue.push_back(std::move(r));
                     if (--results.pending == 0) results.done.cancel();
                   });
  }
  if (results.pending > 0) {
    auto wait = results.done.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await std::move(wait);
  }

  // 11.-12. Aggregate.
  FanOutResult out;
  out.response.status = "success";
  std::size_t failures = 0, notDeployed = 0;
  for (workerResponse& r : results.queue) {
    if (r.response.tolmereStatusCode != 200 && !r.domainNotDeployed) {
      out.response.status = "failure";
      ++failures;
    }
    if (r.domainNotDeployed) ++notDeployed;
    out.attempts += r.attempts;
    if (r.attempts > 1) out.retries += r.attempts - 1;
    out.response.responses.push_back(std::move(r.response));
  }
  out.response.agentDestinations = static_cast<std::int64_t>(agents.size());
  out.agents = out.response.agentDestinations;
  out.status = failures == 0 ? 200 : failures == agents.size() - notDeployed ? 500 : 207;
  co_return out;
}

}  // namespace

asio::awaitable<FanOutResult> BasicInvalidation(FanOut f, const ds::RequestParams& p) {
  // The workers' completions and the wait for them share one strand, so the
  // results need no lock whatever threads run the caller's executor.
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  auto run = asio::co_spawn(asio::make_strand(ex), Run(f, p), asio::use_awaitable);
  co_return co_await std::move(run);
}

asio::awaitable<workerResponse> worker(FanOut f, ds::BasicInvalidationAgent agent, std::int64_t retries,
                                       std::shared_ptr<const std::string> message, Duration budget) {
  ReservedInbox inbox(f.pool);
  workerResponse out;
  BasicAgentResponse& r = out.response;
  r.agentName = agent.agentName;
  r.agentId = agent.agentId;

  auto gen = messaging::New("agent", agent.agentSubject);
  if (!gen) {
    r.error = gen.error().Message();
    co_return out;
  }
  if (!IsSubjectToken(agent.agentSubject)) {
    r.error = Sprintf("invalid agent subject name %q", agent.agentSubject);
    co_return out;
  }
  messaging::InboxSubscription* sub = inbox->subScribeHelper.get();
  if (sub == nullptr) {
    r.error = "failed to reserve inbox for basic invalidation";
    co_return out;
  }
  const Clock::time_point deadline = Clock::now() + budget;
  const std::string subject = (*gen)->AgentBasicInvalidation();
  for (std::int64_t i = 0; i <= retries; ++i) {
    r.retryAttempts = i;
    if (Clock::now() >= deadline) {
      r.error = messaging::NatsTimeout().Message();
      co_return out;
    }
    // While the connection is down the client would buffer the attempt and
    // send it after the reconnect, long after this call has answered.
    if (!f.nc.IsConnected()) {
      r.error = messaging::NatsDisconnected().Message();
      co_return out;
    }
    const std::string reply = inbox->ReplyTo();
    sub->Expect(reply);
    ++out.attempts;
    if (auto sent = f.nc.PublishBytes(subject, reply, *message); !sent) {
      r.error = sent.error().Message();
      continue;
    }
    auto awaiting = AwaitReply(*sub, reply, deadline);
    Result<messaging::Msg> msg = co_await std::move(awaiting);
    if (!msg) {
      r.error = msg.error().Message();
      continue;
    }
    InvalidationResponse answer;
    if (auto decoded = json::Unmarshal(msg->data, answer); !decoded) {
      r.error = decoded.error().Message();
      continue;
    }
    const InvalidationError* failed = nullptr;
    for (const InvalidationError& e : answer.errors) {
      if (e.statusCode == 200) {
        r.objectsInvalidated = e.objectsInvalidated;
      } else if (failed == nullptr) {
        failed = &e;
      }
    }
    if (failed != nullptr) {
      r.error = failed->error;
      r.tolmereStatusCode = failed->statusCode;
      continue;
    }
    if (answer.domainFound) {
      r.tolmereStatusCode = 200;
      co_return out;
    }
    out.domainNotDeployed = true;
    r.info = kDomainNotDeployedInfo;
  }
  co_return out;
}

}  // namespace apigw::invalidation
