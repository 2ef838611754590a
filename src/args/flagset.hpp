// The command-line parser: flags with typed storage, the platform's flag
// syntax ("-name", "--name", "-name=value", "-name value", booleans only with
// "="), its error messages and its help layout.
#pragma once

#include <map>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "args/value.hpp"

namespace apigw::args {

class FlagSet {
 public:
  struct Flag {
    std::string name;
    std::string usage;
    ValueType type;
    Value value;           // the parser's storage
    std::string defValue;  // the initial value, written
  };

  enum class Outcome { ok, help, error };

  bool Has(std::string_view name) const { return formal_.contains(name); }
  Flag* Find(std::string_view name);
  // Registers a flag; an existing flag of that name is returned unchanged.
  Flag& Register(std::string name, std::string usage, ValueType type, Value initial);
  std::vector<std::string> Names() const;

  // Parses args (without the program path). On an error writes the message
  // line and the help to err; on -h/-help only the help.
  Outcome Parse(std::span<const std::string> args, std::string_view program, std::ostream& err);
  // Names of the flags set by the last Parse.
  const std::set<std::string, std::less<>>& Actual() const { return actual_; }

  // "Usage of <program>:" and one entry per flag in name order.
  void PrintUsage(std::ostream& err, std::string_view program) const;

 private:
  enum class Step { flag, done, failed };
  Step ParseOne(std::span<const std::string>& args, std::string_view program, std::ostream& err, Outcome& out);
  void Fail(std::ostream& err, std::string_view program, const std::string& message) const;

  std::map<std::string, Flag, std::less<>> formal_;
  std::set<std::string, std::less<>> actual_;
};

}  // namespace apigw::args
