// ParseFlags on an arbitrary command line: the first byte picks the component,
// the rest splits on NUL bytes into arguments. The environment is empty and a
// configuration file named on the command line reads as its own path with
// "|" for line breaks, so the fuzzer reaches the file path too. Every run
// starts from a fresh registry.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "args/registry.hpp"
#include "log/log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (apigw::log::SetLogLevel(apigw::log::kQuiet), true);
  (void)quiet;
  if (size == 0) return 0;
  static constexpr std::string_view kComponents[] = {"api-gw", "ui-server", "agent", "router", "kernos", "nope"};
  const std::string_view component = kComponents[data[0] % std::size(kComponents)];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  apigw::args::ParseInput in;
  in.args.emplace_back("apigw");
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('\0', start);
    if (end == std::string_view::npos) end = rest.size();
    in.args.emplace_back(rest.substr(start, end - start));
    start = end + 1;
  }
  in.getenv = [](const std::string&) { return std::string(); };
  in.readFile = [](const std::string& path) -> apigw::Result<std::string> {
    std::string content = path;
    for (char& c : content)
      if (c == '|') c = '\n';
    return content;
  };
  std::ostream null(nullptr);
  in.out = &null;
  in.err = &null;

  apigw::args::Registry registry;
  auto outcome = registry.ParseFlags(component, in);
  if (outcome) {
    (void)registry.GetFlagSettings(component);
    (void)registry.GenerateConfig(component);
  }
  return 0;
}
