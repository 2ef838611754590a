#include <iostream>

#include "args/args.hpp"
#include "gateway/api.hpp"
#include "gateway/version.hpp"

namespace apigw::gateway {

Result<MainOutcome> APIMain(int argc, const char* const* argv) {
  auto parsed = args::ParseFlags("api-gw", argc, argv);
  if (!parsed) return Fail(parsed.error());
  if (parsed->exit) return MainOutcome{nullptr, parsed->status};
  if (args::GetGenConfigFile()) return MainOutcome{};
  if (args::GetVersion()) {
    std::cout << "Version:  " << kVersion << "\nRevision: " << Revision() << "\n" << std::flush;
    return MainOutcome{};
  }

  auto api = std::make_unique<API>();
  if (auto set = api->Setup(); !set) return Fail(set.error());
  return MainOutcome{std::move(api), 0};
}

}  // namespace apigw::gateway
