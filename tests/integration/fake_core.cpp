/*
 * Plays the core's part on NATS for tests of the gateway. One subscription takes every request: a
 * request for the keys gets a snapshot of the sessions, any other is recorded and then answered by
 * the reply registered for its subject, or by an echo of its data. Changing sessions or
 * organisation domains publishes a new snapshot at once, built with the same signer that makes the
 * tokens. A mutex guards the state shared between the test and the subscription's callback.
 * Simulated agents run separately, on a connection of their own.
 */
#include "integration/fake_core.hpp"

#include <boost/json.hpp>

#include <charconv>
#include <cstdint>
#include <stdexcept>

#include "devcore/agents.hpp"
#include "json/writer.hpp"
#include "messaging/client_opts.hpp"

namespace apigw::testing {

// Throws when it cannot connect or subscribe. nc_ is set before subscribing because the callback
// publishes through it, and the final flush makes sure the server knows the subscription before a
// test sends requests from another connection.
FakeCore::FakeCore(const std::string& url, bool serve_snapshot) : serveSnapshot_(serve_snapshot) {
  auto opts = messaging::ClientOpts(std::chrono::seconds(2), std::chrono::milliseconds(100), std::chrono::seconds(2),
                                    "", "", "", "", "fakecore", false, 2);
  auto nc = messaging::ConnectNats(url, opts.options);
  if (!nc) throw std::runtime_error("fake core cannot connect: " + nc.error().Message());
  nc_ = std::move(*nc);
  auto sub = nc_->Subscribe("v1.kernos.>", [this](messaging::Msg& m) { Handle(m); });
  if (!sub) throw std::runtime_error("fake core cannot subscribe: " + sub.error().Message());
  sub_ = std::move(*sub);
  (void)nc_->Flush();
}

// The subscription goes first, as its callback uses the connection.
FakeCore::~FakeCore() {
  sub_.reset();
  nc_.reset();
}

// Adding an id again replaces its grant. The inner block releases the lock before the push, since
// Snapshot() locks mu_ itself.
void FakeCore::AddSession(const std::string& id, std::int64_t org, bool basicInvalidation) {
  {
    std::lock_guard lock(mu_);
    sessions_[id] = devcore::SessionGrant{org, basicInvalidation};
  }
  PushSnapshot();
}

void FakeCore::RemoveSession(const std::string& id) {
  {
    std::lock_guard lock(mu_);
    sessions_.erase(id);
  }
  PushSnapshot();
}

void FakeCore::SetOrgDomains(devcore::OrgDomains domains) {
  {
    std::lock_guard lock(mu_);
    orgDomains_ = std::move(domains);
  }
  PushSnapshot();
}

// Sends the full state, not the change. The flush waits for the server only, so a gateway may
// apply the snapshot a little later and tests have to poll for its effect.
void FakeCore::PushSnapshot() {
  (void)nc_->PublishBytes("v1.apigw.keys.update", "", Snapshot());
  (void)nc_->Flush();
}

// The id is not looked up among the sessions, so a test can also get a token for a session that
// was never added or is already removed.
std::string FakeCore::AccessToken(const std::string& session, std::int64_t ttl) const {
  return signer_.Token(session, "Bearer", ttl, "tester");
}
std::string FakeCore::RefreshToken(const std::string& session, std::int64_t ttl) const {
  return signer_.Token(session, "Refresh", ttl, "tester");
}

void FakeCore::On(const std::string& subject, Reply reply) {
  std::lock_guard lock(mu_);
  replies_[subject] = std::move(reply);
}

// Gives "" for a subject not seen yet as well as for an empty message; Count tells the two apart.
// Requests for the keys are not recorded.
std::string FakeCore::Last(const std::string& subject) const {
  std::lock_guard lock(mu_);
  auto it = last_.find(subject);
  return it == last_.end() ? "" : it->second;
}

int FakeCore::Count(const std::string& subject) const {
  std::lock_guard lock(mu_);
  auto it = count_.find(subject);
  return it == count_.end() ? 0 : it->second;
}

std::string FakeCore::Snapshot() const {
  std::lock_guard lock(mu_);
  return devcore::SnapshotJSON(signer_, sessions_, orgDomains_);
}

FakeCore::Reply FakeCore::SizedReply() {
  return [](const messaging::Msg& m) -> std::optional<std::string> {
    boost::system::error_code ec;
    const auto request = boost::json::parse(m.data, ec);
    const auto* query = ec || !request.is_object() ? nullptr : request.as_object().if_contains("query");
    const auto* size = query && query->is_object() ? query->as_object().if_contains("size") : nullptr;
    // Stays 0, giving an empty body, when the request is not JSON, has no query.size or its text
    // is no number. {"query":{"size":"10"}} gives 10 characters.
    std::size_t n = 0;
    if (size && size->is_string()) std::from_chars(size->as_string().begin(), size->as_string().end(), n);
    return R"({"Format":"prom","RespData":")" + PatternBody(n) + "\"}";
  };
}

void FakeCore::Handle(messaging::Msg& m) {
  if (m.subject == "v1.kernos.keys.all") {
    if (serveSnapshot_) (void)nc_->PublishBytes(m.reply, "", Snapshot());
    return;
  }
  // The reply is copied under the lock but called without it, so it may take its time or call On,
  // Last or Count itself. If it returns nullopt nothing is sent, and the requester runs into its
  // timeout.
  Reply reply;
  {
    std::lock_guard lock(mu_);
    last_[m.subject] = m.data;
    ++count_[m.subject];
    if (auto it = replies_.find(m.subject); it != replies_.end()) reply = it->second;
  }
  std::optional<std::string> body = reply ? reply(m) : std::optional<std::string>("{\"RespData\":" + m.data + "}");
  if (body && !m.reply.empty()) (void)nc_->PublishBytes(m.reply, "", *body);
}

// The same n gives the same text, and a shorter body is a prefix of a longer one, so a test can
// compute what it should receive. Letters and digits need no escaping in JSON.
std::string PatternBody(std::size_t n) {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string out(n, ' ');
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The subtraction leaves out the literal's terminating NUL, so the index stays within 0 to 61.
    c = kAlphabet[x % (sizeof kAlphabet - 1)];
  }
  return out;
}

// Does not throw: a failed connection, list or subscription returns before ready_ is assigned, so
// tests should check readiness first.
FakeAgents::FakeAgents(const std::string& url, std::string_view list) {
  using namespace std::chrono_literals;
  auto opts = messaging::ClientOpts(2s, 50ms, 20s, "", "", "", "", "agents", false, 2);
  auto nc = messaging::ConnectNats(url, opts.options);
  auto agents = devcore::ParseAgents(list);
  if (!nc || !agents) return;
  nc_ = std::move(*nc);
  auto subs = devcore::RunAgents(*nc_, *agents);
  if (!subs) return;
  subs_ = std::move(*subs);
  ready_ = nc_->Flush().has_value();
}

}  // namespace apigw::testing
