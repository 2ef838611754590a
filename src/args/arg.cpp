/*
 * Reads and writes an option's resolved value under the option's own lock. The typed getters share
 * the lock and return copies, while setVal first converts its input to the stored type and then
 * locks just for the move into val. Value and source are read by separate calls, so a change can
 * fall between getVal and getFrom.
 */
#include "args/arg.hpp"

#include <mutex>

#include "log/log.hpp"

namespace apigw::args {
namespace {

// A val of another type gives the zero passed in and does not throw: Int() on a duration of 60 s
// returns 0, not 60.
template <class T>
T Read(const Arg& a, T zero) {
  std::shared_lock lock(a.mutex);
  if (const T* p = std::get_if<T>(&a.val)) return *p;
  return zero;
}

}  // namespace

std::string Arg::String() const {
  std::shared_lock lock(mutex);
  if (const auto* p = std::get_if<std::string>(&val)) return *p;
  return {};
}
std::int64_t Arg::Int() const { return Read<std::int64_t>(*this, 0); }
std::uint64_t Arg::Uint() const { return Read<std::uint64_t>(*this, 0); }
double Arg::Float() const { return Read<double>(*this, 0.0); }
bool Arg::Bool() const { return Read<bool>(*this, false); }
Duration Arg::Dur() const { return Read<Duration>(*this, Duration{0}); }

Value Arg::getVal() const {
  std::unique_lock lock(mutex);
  return val;
}

FlagFromType Arg::getFrom() const {
  std::unique_lock lock(mutex);
  return from;
}

std::int64_t Arg::getConfigSetID() const {
  std::unique_lock lock(mutex);
  return configSetId;
}

std::string_view SetValueTypeName(const SetValue& value) noexcept {
  // Indexed by the variant's index, so the names must keep the order of SetValue's alternatives;
  // Duration is the tenth there and has index 9 here.
  static constexpr std::string_view kNames[] = {"<nil>",  "string", "bool",    "int32",   "int64",
                                                "uint32", "uint64", "float32", "float64", "time.Duration"};
  return kNames[value.index()];
}

bool Arg::setVal(const SetValue& value) {
  // Stays monostate when a text, boolean or duration option gets another type, which the check
  // after the switch reports. Number options return false at once and log nothing.
  Value stored;
  switch (type) {
    case ValueType::integer:
    case ValueType::int64:
      if (const auto* i = std::get_if<std::int64_t>(&value)) stored = *i;
      else if (const auto* i32 = std::get_if<std::int32_t>(&value)) stored = std::int64_t{*i32};
      else return false;
      break;
    case ValueType::uint64:
      if (const auto* u = std::get_if<std::uint64_t>(&value)) stored = *u;
      else if (const auto* u32 = std::get_if<std::uint32_t>(&value)) stored = std::uint64_t{*u32};
      else return false;
      break;
    case ValueType::float64:
      if (const auto* d = std::get_if<double>(&value)) stored = *d;
      else if (const auto* f = std::get_if<float>(&value)) stored = double{*f};
      else return false;
      break;
    case ValueType::string:
      if (const auto* s = std::get_if<std::string>(&value)) stored = *s;
      break;
    case ValueType::boolean:
      if (const auto* b = std::get_if<bool>(&value)) stored = *b;
      break;
    case ValueType::duration:
      if (const auto* d = std::get_if<Duration>(&value)) stored = *d;
      break;
  }
  if (std::holds_alternative<std::monostate>(stored)) {
    log::Error("Invalid Type for %v, was: %v expected: %v", name, SetValueTypeName(value), TypeName(type));
    return false;
  }
  std::unique_lock lock(mutex);
  val = std::move(stored);
  return true;
}

}  // namespace apigw::args
