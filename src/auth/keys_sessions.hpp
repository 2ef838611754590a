// Getting snapshots from the core: asked for (FetchKeysSessions, at start and
// on the refresh timer) and pushed (UpdateKeysSessions, subscribed to the
// keys-update subject). A reply whose Quit is set ends the process: the core
// found this gateway's version incompatible.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "auth/context.hpp"
#include "auth/snapshot.hpp"
#include "messaging/nats_helper.hpp"
#include "messaging/subject.hpp"
#include "messaging/subscriber.hpp"

namespace apigw::auth {

// Asks the core (kernos.APIGWKeyRequest(), with `version`, the gateway's
// version text, as raw bytes, a fresh reply address and 3 seconds to answer)
// and installs the reply with newAuthContext. Failures are logged; the held
// snapshot stays. Holds no thread while it waits; nc, holder and kernos must
// outlive it.
boost::asio::awaitable<void> FetchKeysSessions(messaging::NatsHelper& nc, AuthContextHolder& holder,
                                               const messaging::SubjectGenerator& kernos, std::string version);

// The push handler: subject and reply are not used; a null record (the
// payload was JSON null) changes nothing. A pushed Quit is not acted on.
void UpdateKeysSessions(AuthContextHolder& holder, const std::string& subject, const std::string& reply,
                        std::shared_ptr<Auth> auth);

// UpdateKeysSessions bound to a holder, for Subscriber::AddPayload.
messaging::PayloadHandler<std::shared_ptr<Auth>> UpdateKeysSessionsHandler(std::shared_ptr<AuthContextHolder> holder);

// How the process ends when the core says Quit; the default flushes standard
// output and exits with status 0. Tests put an observer in its place.
using QuitFunction = std::function<void(int status)>;
void SetQuitFunction(QuitFunction quit);  // empty: the default

}  // namespace apigw::auth
