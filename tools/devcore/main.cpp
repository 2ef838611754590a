// devcore: a development stand-in for the controller core, so the gateway can
// be run and tested end to end on one machine. It answers the auth snapshot
// with a key it generates and the sessions it keeps, issues tokens on login
// for one account whose credentials come from its flags or environment (in
// the JSON body or as basic authentication), keeps an in-memory store per
// resource for the forwarded operations (create, list with filters, page and
// count, read, update, delete) and echoes every other operation. It
// serves the routing data of basic invalidation for its domains and runs the
// simulated agents behind them (agents.hpp).
// It is a development tool, never a production core.
#include <boost/beast/core/detail/base64.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "devcore/agents.hpp"
#include "devcore/listing.hpp"
#include "devcore/signer.hpp"
#include "flag_value.hpp"
#include "helpers/format.hpp"
#include "helpers/nuid.hpp"
#include "json/codec.hpp"
#include "json/lookup.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"
#include "messaging/client_opts.hpp"
#include "messaging/nats_wrapper.hpp"

namespace {

using namespace apigw;
namespace bj = boost::json;

// main fills this in three layers, each overriding the one before: these defaults, the
// environment, then the flags. The account has no default, and main refuses to start without a
// name and a password.
struct Config {
  std::string nats = "localhost:4222";
  std::string user;
  std::string password;
  std::int64_t accessTtl = 900;  // seconds
  std::int64_t refreshTtl = 86400;
  std::string agents = "agent1,agent2";
  std::string domains = "example.com,*.example.com";
};

// The buffer is sized from the encoded length and then cut to the bytes really decoded: "aGk="
// gets three bytes and is cut to the two of "hi".
std::string Base64Decode(std::string_view text) {
  namespace b64 = boost::beast::detail::base64;
  std::string out(b64::decoded_size(text.size()), '\0');
  out.resize(b64::decode(out.data(), text.data(), text.size()).first);
  return out;
}

// Holds the state behind the answered subjects. Requests enter through Handle, which picks a
// snapshot, the routing data, Auth or Store and publishes the returned text as the reply. mu_
// guards the sessions, the stored records and the id counters; the configuration, routing text and
// key stay unchanged after construction and are read without it.
class Core {
 public:
  Core(Config cfg, messaging::NatsHelper& nc, std::string routing)
      : cfg_(std::move(cfg)), nc_(nc), routing_(std::move(routing)) {}

  // What a core does when it starts, as on every change: gateways that came
  // up before it are waiting for these (fetching again only every minute).
  void PushAll() {
    PushSnapshot();
    PushRouting();
  }

  void Handle(messaging::Msg& m) {
    // A message without a reply subject is dropped before it can change sessions or records.
    if (m.reply.empty()) return;
    std::string_view subject = m.subject;  // v1.kernos.<scope>.<task>
    // Relies on the subscription in main, which delivers only subjects starting with this prefix;
    // remove_prefix must not be given more than the subject holds.
    subject.remove_prefix(std::string_view("v1.kernos.").size());
    // Split at the first dot only: "v1.kernos.auth.login" gives scope "auth" and task "login", and
    // further dots would stay in the task.
    const auto dot = subject.find('.');
    const std::string scope(subject.substr(0, dot));
    const std::string task(dot == std::string_view::npos ? "" : subject.substr(dot + 1));

    // These two are answered before the payload is parsed, so they may come with an empty or
    // non-JSON body.
    if (scope == "keys" && task == "all") return Reply(m, Snapshot());
    if (scope == "invalidationbasic" && task == "all") return Reply(m, routing_);

    auto parsed = json::Parse(m.data);
    if (!parsed || !parsed->is_object()) return Reply(m, Error(400, "devcore: request is not a JSON object"));
    const bj::object& req = parsed->as_object();
    if (scope == "auth") return Reply(m, Auth(task, req));
    Reply(m, Store(scope, task, req));
  }

 private:
  // A missing member and one that is not a string both come back empty, so callers cannot tell
  // them apart from an empty string.
  static std::string Text(const bj::object& o, std::string_view name) {
    const bj::value* v = json::FindMember(o, name);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
  }

  // The core's replies are written by hand for the reason the snapshot is
  // (signer.hpp): the gateway reads them with its own records.
  static std::string Error(int code, std::string_view msg) {
    json::Writer w;
    w.BeginObject();
    w.Key("Error");
    w.BeginObject();
    w.Key("errorMsg"), w.String(msg);
    w.Key("errorCode"), w.Int(code);
    w.EndObject();
    w.EndObject();
    return std::move(w).Take();
  }

  // The count is tested for presence, not value, so a listing that matches nothing still carries
  // "Count":0, while single records carry none.
  static std::string Data(const bj::value& data, std::optional<std::int64_t> count = std::nullopt) {
    json::Writer w;
    w.BeginObject();
    w.Key("RespData");
    w.Value(data);
    if (count) w.Key("Count"), w.Int(*count);
    w.EndObject();
    return std::move(w).Take();
  }

  // The first Authorization value of the forwarded headers when it is basic
  // authentication: name and password, split at the first colon.
  static std::optional<std::pair<std::string, std::string>> BasicCredentials(const bj::object& req) {
    const bj::value* headers = json::FindMember(req, "headers");
    if (!headers || !headers->is_object()) return std::nullopt;
    const bj::value* values = json::FindMember(headers->as_object(), "Authorization");
    if (!values || !values->is_array() || values->as_array().empty() || !values->as_array()[0].is_string())
      return std::nullopt;
    // A view into the request, valid because req outlives this call.
    const std::string_view line = values->as_array()[0].as_string();
    const auto space = line.find(' ');
    // The scheme name is compared without regard to case, so "basic" works as well as "Basic".
    // Another scheme, such as Bearer, yields nothing, and login then takes the credentials from
    // the body.
    if (space == std::string_view::npos || !EqualFoldASCII(line.substr(0, space), "Basic")) return std::nullopt;
    std::string_view encoded = line.substr(space + 1);
    while (encoded.starts_with(' ')) encoded.remove_prefix(1);
    const std::string pair = Base64Decode(encoded);
    const auto colon = pair.find(':');
    if (colon == std::string::npos) return std::nullopt;
    // Only the first colon separates, so a password may contain colons: "u:p:x" gives name "u" and
    // password "p:x".
    return std::pair{pair.substr(0, colon), pair.substr(colon + 1)};
  }

  static bool EqualFoldASCII(std::string_view a, std::string_view b) {
    // Sizes are compared first because std::equal gets no end for b. The casts keep tolower within
    // its defined range where char is signed.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  }

  // A failed publish is only logged; whatever the request changed in the sessions or the store
  // stays changed.
  void Reply(const messaging::Msg& m, const std::string& data) {
    if (auto r = nc_.PublishBytes(m.reply, "", data); !r) log::Warning("devcore: reply failed: %v", r.error());
  }

  // Takes mu_, which is not recursive, so callers must have released it. The text is built under
  // the lock and published after it is released.
  std::string Snapshot() {
    std::lock_guard lock(mu_);
    return devcore::SnapshotJSON(signer_, sessions_);
  }

  void PushSnapshot() {
    if (auto r = nc_.PublishBytes("v1.apigw.keys.update", "", Snapshot()); !r)
      log::Warning("devcore: snapshot push failed: %v", r.error());
  }

  void PushRouting() {
    if (auto r = nc_.PublishBytes("v1.apigw.invalidationbasic.update", "", routing_); !r)
      log::Warning("devcore: routing data push failed: %v", r.error());
  }

  // Both tokens name the same session and user and differ in type and lifetime. "expiresIn"
  // describes the access token, not the refresh token.
  std::string Tokens(const std::string& session) {
    bj::object data;
    data["accessToken"] = signer_.Token(session, "Bearer", cfg_.accessTtl, cfg_.user);
    data["refreshToken"] = signer_.Token(session, "Refresh", cfg_.refreshTtl, cfg_.user);
    data["tokenType"] = "Bearer";
    data["expiresIn"] = cfg_.accessTtl;
    return Data(data);
  }

  std::string Auth(const std::string& task, const bj::object& req) {
    if (task == "login") {
      // Basic authentication carries the credentials and the body at most the
      // organisation; without it the body carries them.
      const std::string raw = Base64Decode(Text(req, "body"));
      auto basic = BasicCredentials(req);
      // An empty body is accepted only next to basic authentication, where an empty object takes
      // its place. A body that is present must still be a JSON object, even though the credentials
      // then come from the header.
      auto body = raw.empty() && basic ? Result<bj::value>(bj::object()) : json::Parse(raw);
      if (!body || !body->is_object()) return Error(400, "devcore: login body must be a JSON object");
      std::string user, password;
      if (basic) {
        std::tie(user, password) = std::move(*basic);
      } else {
        user = Text(body->as_object(), "username");
        if (user.empty()) user = Text(body->as_object(), "email");
        password = Text(body->as_object(), "password");
      }
      if (user != cfg_.user || password != cfg_.password) return Error(401, "invalid username or password");
      const std::string session = NextNuid();
      {
        // The inner block releases mu_ before PushSnapshot, which locks it again through Snapshot;
        // without the block the thread would deadlock on itself. Logout below does the same.
        std::lock_guard lock(mu_);
        sessions_[session] = 0;
      }
      // Pushed before the tokens are returned, so the snapshot naming the new session is published
      // ahead of the reply that lets a client use it.
      PushSnapshot();
      return Tokens(session);
    }
    const std::string session = Text(req, "sessionId");
    if (task == "refresh") return Tokens(session);
    if (task == "logout") {
      {
        std::lock_guard lock(mu_);
        sessions_.erase(session);
      }
      PushSnapshot();
      // Logout has nothing to return, so the reply carries a null "RespData" rather than an error.
      return Data(bj::value(nullptr));
    }
    if (task == "whoami") {
      bj::object me{{"username", cfg_.user}, {"sessionId", session}, {"accountType", 1}};
      return Data(me);
    }
    return Data(bj::value(req));
  }

  std::string Store(const std::string& scope, const std::string& task, const bj::object& req) {
    // Held for the whole operation, since the listing below works on pointers into store_. The
    // reply is published by Handle after this returns, outside the lock.
    std::lock_guard lock(mu_);
    // Creates an empty collection the first time a scope is named, so no list of resources has to
    // be kept.
    auto& items = store_[scope];
    const bj::value* query = json::FindMember(req, "id");
    const std::string id_text = query && query->is_string() ? std::string(query->as_string()) : "";
    // A missing id, or one atoll cannot read, becomes 0. Created ids start at 1, so 0 matches no
    // record, and read, update and delete answer 404.
    const std::int64_t id = id_text.empty() ? 0 : std::atoll(id_text.c_str());

    if (task == "all") {
      std::vector<const bj::object*> records;
      // The map is ordered by id, so listings and their pages come in order of creation.
      for (const auto& [_, item] : items) records.push_back(&item);
      std::map<std::string, std::string, std::less<>> filters;
      if (const bj::value* q = json::FindMember(req, "query"); q && q->is_object())
        for (const auto& [key, value] : q->as_object())
          if (value.is_string()) filters.emplace(key, value.as_string());
      auto page = devcore::List(records, filters);
      if (!page) return Error(400, page.error().Message());
      // The page holds copies of the records, and the count is the number matched before "take"
      // was applied.
      return Data(page->items, page->matched);
    }
    if (task == "create" || task == "update") {
      auto body = json::Parse(Base64Decode(Text(req, "body")));
      if (!body || !body->is_object()) return Error(400, "devcore: body must be a JSON object");
      bj::object item = body->as_object();
      // The counter moves only once the body has been accepted, so a rejected create uses up no
      // id. Each scope counts on its own.
      const std::int64_t key = task == "create" ? ++nextId_[scope] : id;
      if (task == "update" && !items.contains(key)) return Error(404, Sprintf("%s %d not found", scope, key));
      // Overwrites any id the body carried, so a record's own id always agrees with its key in the
      // store.
      item["id"] = key;
      // An update replaces the whole record; members absent from the new body are gone, not merged
      // from the old one.
      items[key] = item;
      return Data(item);
    }
    if (task == "read" || task == "delete") {
      auto it = items.find(id);
      if (it == items.end()) return Error(404, Sprintf("%s %d not found", scope, id));
      // Copied before the erase, which destroys the stored record, so a delete can still return
      // what it removed.
      bj::value item = it->second;
      if (task == "delete") items.erase(it);
      return Data(item);
    }
    return Data(bj::value(req));  // anything else is echoed
  }

  Config cfg_;
  // Not owned; the connection must outlive the core, which main ensures by declaring it first.
  messaging::NatsHelper& nc_;
  const std::string routing_;  // BasicInvalidationData
  // The key is made anew for each process, so tokens issued before a restart do not verify against
  // the new snapshot.
  devcore::Signer signer_;
  std::mutex mu_;
  std::map<std::string, std::int64_t> sessions_;  // session id -> organisation id (0: system administrator)
  std::map<std::string, std::map<std::int64_t, bj::object>> store_;
  // Last id given out per scope. It never goes back, so a deleted record's id is not used again.
  std::map<std::string, std::int64_t> nextId_;
};

// An unset variable and an empty one look the same, which is why main tests for empty before
// replacing a default.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

int main(int argc, char** argv) {
  Config cfg;
  cfg.user = Env("DEVCORE_USER");
  cfg.password = Env("DEVCORE_PASSWORD");
  if (auto s = Env("DEVCORE_NATS_SERVER"); !s.empty()) cfg.nats = s;
  if (auto s = Env("DEVCORE_AGENTS"); !s.empty()) cfg.agents = s;
  if (auto s = Env("DEVCORE_DOMAINS"); !s.empty()) cfg.domains = s;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&](std::string_view flag) { return tools::FlagValue(a, flag); };
    if (auto v = value("-nats-server")) cfg.nats = *v;
    else if (auto v = value("-user")) cfg.user = *v;
    else if (auto v = value("-password")) cfg.password = *v;
    else if (auto v = value("-access-ttl")) cfg.accessTtl = std::atoll(v->c_str());
    else if (auto v = value("-agents")) cfg.agents = *v;
    else if (auto v = value("-domains")) cfg.domains = *v;
    else {
      std::cerr << "usage: devcore [-nats-server=host:port] [-user=name] [-password=secret] [-access-ttl=seconds]\n"
                   "               [-agents=name[:answer|:fail=<status>|:missing|:silent],...] [-domains=d1,d2,...]\n"
                   "       (or DEVCORE_NATS_SERVER, DEVCORE_USER, DEVCORE_PASSWORD, DEVCORE_AGENTS, DEVCORE_DOMAINS)\n";
      return 2;
    }
  }
  // Checked after the flags, so the name may come from the environment and the password from a
  // flag, or the reverse.
  if (cfg.user.empty() || cfg.password.empty()) {
    std::cerr
        << "devcore: the account needs a name and a password (-user/-password or DEVCORE_USER/DEVCORE_PASSWORD)\n";
    return 2;
  }

  // Parsed before connecting, so a mistyped agent list ends the program at once instead of after a
  // wait for the server.
  auto agents = devcore::ParseAgents(cfg.agents);
  if (!agents) {
    std::cerr << "devcore: -agents: " << agents.error().Message() << "\n";
    return 2;
  }

  log::InitNewLogger(1, log::kWarning);
  auto opts = messaging::ClientOpts(std::chrono::seconds(5), std::chrono::seconds(1), std::chrono::seconds(2), "", "",
                                    "", "", "devcore", false, 2);
  if (opts.err) {
    std::cerr << "devcore: " << opts.err->Message() << "\n";
    return 1;
  }
  std::unique_ptr<messaging::NatsWrapper> nc;
  // Tries again every second without limit, so devcore may be started before the NATS server.
  while (true) {
    auto connected = messaging::ConnectNats(cfg.nats, opts.options);
    if (connected) {
      nc = std::move(*connected);
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  Core core(cfg, *nc, json::Marshal(devcore::RoutingFor(*agents, cfg.domains)));
  // The ">" wildcard matches one or more further subject tokens, so one handler gets every scope
  // and task. It holds the core by reference, so the core is declared before the subscription and
  // destroyed after it.
  auto sub = nc->Subscribe("v1.kernos.>", [&core](messaging::Msg& m) { core.Handle(m); });
  if (!sub) {
    std::cerr << "devcore: " << sub.error().Message() << "\n";
    return 1;
  }
  // The result must be kept until the end, since the agents' subscriptions live only as long as it
  // does.
  auto agentSubs = devcore::RunAgents(*nc, *agents);
  if (!agentSubs) {
    std::cerr << "devcore: " << agentSubs.error().Message() << "\n";
    return 1;
  }
  // Comes last, so the handler and the agents are already subscribed when gateways learn of the
  // sessions and routing.
  core.PushAll();
  std::cout << "devcore: serving the core's subjects on " << cfg.nats << " for account " << cfg.user << ", agents "
            << cfg.agents << " for " << cfg.domains << std::endl;
  while (true) pause();
}
