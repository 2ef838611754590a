/*
 * Hands decoded snapshots to newAuthContext, from a request coroutine or from a push callback.
 * Both paths return early when no record came, which leaves the holder as it was. Only the request
 * path looks at quit, and it ends the process through a replaceable function guarded by a mutex.
 */
#include "auth/keys_sessions.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "log/log.hpp"

namespace apigw::auth {
namespace {

std::mutex quit_mu;
QuitFunction quit_override;

void Quit(int status) {
  QuitFunction quit;
  {
    // The function is copied under the lock and called after it is released, so an override may
    // itself call SetQuitFunction without a deadlock.
    std::lock_guard lock(quit_mu);
    quit = quit_override;
  }
  if (quit) {
    quit(status);
    return;
  }
  // Other threads still serve: end without running destructors under them.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

void SetQuitFunction(QuitFunction quit) {
  std::lock_guard lock(quit_mu);
  quit_override = std::move(quit);
}

boost::asio::awaitable<void> FetchKeysSessions(messaging::NatsHelper& nc, AuthContextHolder& holder,
                                               const messaging::SubjectGenerator& kernos, std::string version) {
  auto auth = std::make_shared<Auth>();
  // Named locals: temporaries must not live across the co_await (g++ 12).
  std::string subject = kernos.APIGWKeyRequest();
  auto request = nc.RequestOnReplyInboxAsync(std::move(subject), version, *auth, std::chrono::seconds(3));
  const Result<> r = co_await std::move(request);
  if (!r) {
    log::Warning("failed to get keys and sessions from kernos, %v", r.error());
    co_return;
  }
  // Tested before the install, so a reply that says quit does not reach the holder, even when an
  // override of the quit function returns.
  if (auth->quit) {
    log::WarningSync("apigw will terminate, not compatible with kernos version %v", auth->version);
    Quit(0);
    co_return;
  }
  newAuthContext(holder, std::move(auth));
}

void UpdateKeysSessions(AuthContextHolder& holder, const std::string&, const std::string&, std::shared_ptr<Auth> auth) {
  log::Debug("update of keys and sessions retrieved.");
  if (!auth) {
    log::Warning("no keys/sessions retrieved from kernos.");
    return;
  }
  newAuthContext(holder, std::move(auth));
}

// The returned handler shares ownership of the holder, which therefore lives at least as long as
// the handler.
messaging::PayloadHandler<std::shared_ptr<Auth>> UpdateKeysSessionsHandler(std::shared_ptr<AuthContextHolder> holder) {
  return
      [holder = std::move(holder)](const std::string& subject, const std::string& reply, std::shared_ptr<Auth> auth) {
        UpdateKeysSessions(*holder, subject, reply, std::move(auth));
      };
}

}  // namespace apigw::auth
