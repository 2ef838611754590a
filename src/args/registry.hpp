// The option registry shared by every controller component: the option
// records and the ordered option list of each component type, the tables
// built from them, and ParseFlags, which turns a list into command-line flags
// and resolves every option from the command line, the environment, the
// configuration file and the defaults (highest first).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "args/arg.hpp"
#include "args/flagset.hpp"
#include "helpers/error.hpp"
#include "ini/reader.hpp"

namespace apigw::args {

struct GatewayArgs;

// What ParseFlags reads and where it writes. Empty members take the process's
// own: the real environment, files, standard output and standard error.
struct ParseInput {
  std::vector<std::string> args;                                    // program path first
  std::function<std::string(const std::string&)> getenv;            // "" when unset
  std::function<Result<std::string>(const std::string&)> readFile;  // configuration file content
  std::ostream* out = nullptr;                                      // legacy warnings, generated configuration file
  std::ostream* err = nullptr;                                      // help output and command-line errors
};

// Continue start-up, or end the process now with `status`: 0 after the help
// output or the generated configuration file, 2 after a command-line error.
struct ParseOutcome {
  bool exit = false;
  int status = 0;
};

struct FlagSetting {
  std::string from;   // source text; "configset(<id>)" for a configuration set
  std::string value;  // written form, "[hidden]" or with the NATS password masked
};
using FlagSettings = std::map<std::string, FlagSetting, std::less<>>;

// Traits of a record, for the option list files.
enum Trait : unsigned { kSkip = 1, kHideValue = 2, kAllowEmpty = 4, kOverridable = 8 };

class Registry {
 public:
  Registry();  // builds every record, list and table
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Registers the component's options as flags, parses in.args, resolves,
  // validates and runs the set hooks; prints the configuration file when
  // -generate-config was given on the command line (and then says exit 0).
  // Errors: "Missing parameter: %v (%v)" and the validators' messages.
  Result<ParseOutcome> ParseFlags(std::string_view component, const ParseInput& in);

  // Option name -> source and value; empty for an unknown component.
  FlagSettings GetFlagSettings(std::string_view component) const;
  // A configuration file with the component's current values.
  std::string GenerateConfig(std::string_view component) const;

  const std::vector<Arg*>& List(std::string_view component) const;  // empty for an unknown component
  Arg* Find(std::string_view component, std::string_view name) const;
  const GatewayArgs& Gateway() const { return *gateway_; }

  // Tables keyed "<component>_<option>".
  const std::map<std::string, std::string, std::less<>>& Descriptions() const { return descriptions_; }
  const std::map<std::string, bool, std::less<>>& OverridableOptions() const { return overridable_; }
  const std::map<std::string, std::string, std::less<>>& DefaultValues() const { return defaults_; }
  // The default that replaces Default for this component, if any.
  std::optional<Value> DefaultOverride(std::string_view component, std::string_view name) const;
  // The default of the option as the component sees it.
  Value DefaultFor(std::string_view component, const Arg& arg) const;

  // For the option list files.
  Arg* Add(std::string_view name, ValueType type, Value def, std::string_view descr, unsigned traits = 0);
  void SetList(ComponentType component, std::vector<Arg*> list);

 private:
  void BuildTables();

  std::vector<std::unique_ptr<Arg>> records_;
  std::map<std::string, std::vector<Arg*>, std::less<>> lists_;
  std::map<std::string, std::map<std::string, Arg*, std::less<>>, std::less<>> index_;
  std::map<std::string, std::string, std::less<>> descriptions_;
  std::map<std::string, bool, std::less<>> overridable_;
  std::map<std::string, std::string, std::less<>> defaults_;
  std::unique_ptr<GatewayArgs> gateway_;
  FlagSet flags_;
  std::optional<ini::Reader> config_;
};

// "TOLMERE_CONTROLLER_" + the option name, upper case, "-" as "_".
std::string GetEnvName(std::string_view name);
// The declared description reflowed to lines of at most 73 characters, each
// starting with a space, then "\n [ENV: <variable>]".
std::string HelpText(std::string_view descr, std::string_view envName);

// The process's registry, built on first use.
Registry& Options();
// Replaces the process's registry with a fresh one: tests and fuzzing only,
// never while anything else reads options.
void ResetOptions();

// ParseFlags on the process's registry.
Result<ParseOutcome> ParseFlags(std::string_view component, const ParseInput& in);
// With the real command line and environment, standard output and error.
Result<ParseOutcome> ParseFlags(std::string_view component, int argc, const char* const* argv);
FlagSettings GetFlagSettings(std::string_view component);

}  // namespace apigw::args
