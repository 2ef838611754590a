// A bcrypt hash (cost 10) of a fixed dummy password, made once at process
// start and kept; nothing compares with it yet.
#pragma once

#include <string>
#include <string_view>

#include "helpers/error.hpp"

namespace apigw::auth {

// Makes the hash unless it exists. Error: "auth: failed to generate dummy
// bcrypt hash: " and the cause; start-up stops on it.
Result<> PrepareDummyHash();

// The hash, "$2b$10$..." once prepared; empty before.
std::string DummyHash();

// A "$2b$" bcrypt hash of password at the given cost (4 to 31).
Result<std::string> BcryptHash(std::string_view password, int cost);

}  // namespace apigw::auth
