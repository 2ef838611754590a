// One option record of the registry: its declaration (name, description,
// type, default, traits, checks) and its resolved value with the source it
// came from, guarded by a reader/writer lock of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "args/value.hpp"
#include "helpers/error.hpp"

namespace apigw::args {

// Where a value came from.
using FlagFromType = std::string_view;
inline constexpr FlagFromType FromDefault = "default";
inline constexpr FlagFromType FromOverride = "override";
inline constexpr FlagFromType FromConfigSet = "configset";
inline constexpr FlagFromType FromFile = "file";
inline constexpr FlagFromType FromEnv = "environment";
inline constexpr FlagFromType FromArgument = "argument";

// The controller's component types.
using ComponentType = std::string_view;
inline constexpr ComponentType ComponentAgent = "agent";
inline constexpr ComponentType ComponentRouter = "router";
inline constexpr ComponentType ComponentAPIGW = "api-gw";
inline constexpr ComponentType ComponentKernos = "kernos";
inline constexpr ComponentType ComponentUIServer = "ui-server";

// A value handed to setVal, typed as its producer had it. Integer options
// take any signed integer, unsigned ones any unsigned integer, float options
// either float; every other option only its own type.
using SetValue = std::variant<std::nullptr_t, std::string, bool, std::int32_t, std::int64_t, std::uint32_t,
                              std::uint64_t, float, double, Duration>;

struct Arg {
  // Declaration.
  std::string name;
  std::string descr;       // help text once registered as a flag
  std::string shortDescr;  // the description as declared
  std::string err;         // kept for configuration-set consumers
  ValueType type = ValueType::string;
  Value defaultValue;
  bool skip = false;        // left out of a generated configuration file
  bool hideValue = false;   // "[hidden]" in the settings report
  bool allowEmpty = false;  // an empty text is fine even with a non-empty default
  bool overridable = false;
  std::vector<std::string> detected;
  // Checks the proposed value, or the current one when given none.
  std::function<Result<>(const Value* proposed)> validate;
  // Derivation run after all validators; may change this or other options.
  std::function<Result<>()> set;

  // The command-line parser's storage for this option.
  Value* v = nullptr;

  // Resolved state, guarded by mutex.
  Value val;
  Value originalVal;
  FlagFromType from;
  FlagFromType originalFrom;
  std::int64_t configSetId = 0;
  mutable std::shared_mutex mutex;

  // Typed reads for getters: shared lock, no allocation for non-text types.
  // An option that was never resolved reads as its type's zero value.
  std::string String() const;
  std::int64_t Int() const;
  std::uint64_t Uint() const;
  double Float() const;
  bool Bool() const;
  Duration Dur() const;

  Value getVal() const;
  FlagFromType getFrom() const;
  std::int64_t getConfigSetID() const;
  // Stores a value by the type rules above; does not touch From. A value of
  // the wrong type is logged as "Invalid Type for ..." (text, bool and
  // duration options) or ignored (number options); returns whether it was stored.
  bool setVal(const SetValue& value);
};

// Type name of a SetValue's held type ("<nil>" for none).
std::string_view SetValueTypeName(const SetValue& value) noexcept;

}  // namespace apigw::args
