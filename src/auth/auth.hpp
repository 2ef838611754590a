// Authentication at the gateway. The core owns accounts and sessions and
// hands the gateway an auth snapshot (snapshot.hpp): the RSA keys that sign
// tokens, the live sessions, each organisation's domains. The gateway holds
// the installed snapshot with its cache of validated tokens (context.hpp),
// gets new snapshots by request and push (keys_sessions.hpp), and checks the
// bearer and refresh tokens of requests against it (validator.hpp, token.hpp).
#pragma once

#include "auth/claims.hpp"
#include "auth/context.hpp"
#include "auth/domains.hpp"
#include "auth/dummy_hash.hpp"
#include "auth/keys_sessions.hpp"
#include "auth/snapshot.hpp"
#include "auth/token.hpp"
#include "auth/token_type.hpp"
#include "auth/validator.hpp"
