/*
 * Holds the declared command-line flags and parses arguments into them. Flags are registered
 * before Parse runs; Parse then calls ParseOne until it reports the end or a failure, and each
 * accepted flag is taken off the front of the span. formal_ keeps declarations and values, actual_
 * the names that were given.
 */
#include "args/flagset.hpp"

#include "helpers/format.hpp"

namespace apigw::args {

FlagSet::Flag* FlagSet::Find(std::string_view name) {
  const auto it = formal_.find(name);
  return it == formal_.end() ? nullptr : &it->second;
}

FlagSet::Flag& FlagSet::Register(std::string name, std::string usage, ValueType type, Value initial) {
  // The first registration of a name wins; a repeat returns that flag with its usage, type and
  // value untouched.
  if (auto* existing = Find(name)) return *existing;
  std::string def = WrittenForm(initial);
  auto key = name;
  return formal_
      .emplace(std::move(key), Flag{std::move(name), std::move(usage), type, std::move(initial), std::move(def)})
      .first->second;
}

std::vector<std::string> FlagSet::Names() const {
  std::vector<std::string> names;
  names.reserve(formal_.size());
  for (const auto& [name, flag] : formal_) names.push_back(name);
  return names;
}

void FlagSet::PrintUsage(std::ostream& err, std::string_view program) const {
  std::string out = Sprintf("Usage of %s:\n", program);
  for (const auto& [name, flag] : formal_) {
    const std::size_t start = out.size();
    out += "  -";
    out += name;
    const std::string_view word = TypeWord(flag.type);
    if (!word.empty()) {
      out += ' ';
      out += word;
    }
    // A one-letter boolean keeps its help on the same line.
    out += out.size() - start <= 4 ? "\t" : "\n    \t";
    for (const char c : flag.usage) {
      out += c;
      if (c == '\n') out += "    \t";
    }
    // Both sides are written forms, as defValue is text. A default equal to the type's zero value
    // is not shown.
    if (flag.defValue != WrittenForm(ZeroValue(flag.type))) {
      if (flag.type == ValueType::string) AppendSprintf(out, " (default %q)", flag.defValue);
      else AppendSprintf(out, " (default %v)", flag.defValue);
    }
    out += '\n';
  }
  err << out;
}

void FlagSet::Fail(std::ostream& err, std::string_view program, const std::string& message) const {
  err << message << '\n';
  PrintUsage(err, program);
}

FlagSet::Step FlagSet::ParseOne(std::span<const std::string>& args, std::string_view program, std::ostream& err,
                                Outcome& out) {
  if (args.empty()) return Step::done;
  // Refers to the caller's string, not to the span, so s and the views cut from it stay valid when
  // args moves on.
  const std::string& s = args.front();
  if (s.size() < 2 || s[0] != '-') return Step::done;
  std::size_t minuses = 1;
  if (s[1] == '-') {
    minuses = 2;
    if (s.size() == 2) {  // "--" ends the flags
      args = args.subspan(1);
      return Step::done;
    }
  }
  std::string_view name = std::string_view(s).substr(minuses);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    Fail(err, program, Sprintf("bad flag syntax: %s", s));
    out = Outcome::error;
    return Step::failed;
  }
  args = args.subspan(1);
  bool hasValue = false;
  std::string_view value;
  // Splits at the first equals sign, so "-log=a=b" gives the name log and the value a=b.
  if (const std::size_t eq = name.find('=', 1); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    hasValue = true;
    name = name.substr(0, eq);
  }
  Flag* flag = Find(name);
  if (flag == nullptr) {
    // Reached only when no such flag is registered, so a program can define its own help or h.
    // Step::failed stops Parse, and Outcome::help tells this end from an error.
    if (name == "help" || name == "h") {
      PrintUsage(err, program);
      out = Outcome::help;
      return Step::failed;
    }
    Fail(err, program, Sprintf("flag provided but not defined: -%s", name));
    out = Outcome::error;
    return Step::failed;
  }
  // A boolean takes a value only after an equals sign. In "-tls false" the flag becomes true, and
  // the word false, having no dash, ends the parsing.
  if (flag->type == ValueType::boolean) {
    if (hasValue) {
      if (const TextError e = ParseText(flag->type, value, flag->value); e != TextError::none) {
        Fail(err, program, Sprintf("invalid boolean value %q for -%s: %v", value, name, Reason(e)));
        out = Outcome::error;
        return Step::failed;
      }
    } else {
      flag->value = true;
    }
  } else {
    // The next argument is taken even when it starts with a dash: "-log -tls" gives log the text
    // "-tls".
    if (!hasValue && !args.empty()) {
      hasValue = true;
      value = args.front();
      args = args.subspan(1);
    }
    if (!hasValue) {
      Fail(err, program, Sprintf("flag needs an argument: -%s", name));
      out = Outcome::error;
      return Step::failed;
    }
    if (const TextError e = ParseText(flag->type, value, flag->value); e != TextError::none) {
      Fail(err, program, Sprintf("invalid value %q for flag -%s: %v", value, name, Reason(e)));
      out = Outcome::error;
      return Step::failed;
    }
  }
  // A refused value returns before this point, so a name is recorded only after a value was
  // accepted.
  actual_.emplace(name);
  return Step::flag;
}

FlagSet::Outcome FlagSet::Parse(std::span<const std::string> args, std::string_view program, std::ostream& err) {
  Outcome out = Outcome::ok;
  while (true) {
    const Step step = ParseOne(args, program, err, out);
    if (step == Step::done) return Outcome::ok;
    if (step == Step::failed) return out;
  }
}

}  // namespace apigw::args
