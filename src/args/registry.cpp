/*
 * Builds the option records once, then resolves a component's options in a fixed series of passes.
 * ParseFlags binds each record to storage inside the flag set, lets the command line write there,
 * fills the remaining options from default, file and environment, and then copies the results into
 * the records. Validators, set hooks and the start-up snapshot follow in that order, each relying
 * on the pass before it. The flag set and the records outlive a call, so later calls start from
 * what earlier ones registered. The free functions at the end forward to one process-wide
 * registry.
 */
#include "args/registry.hpp"

#include <cstdlib>
#include <iostream>
#include <mutex>

#include "args/apigw_options.hpp"
#include "args/legacy.hpp"
#include "helpers/format.hpp"
#include "helpers/hide_password.hpp"
#include "log/log.hpp"

namespace apigw::args {
namespace {

constexpr std::size_t kHelpLineWidth = 73;

struct DefaultOverride {
  std::string_view component;
  std::string_view name;
  std::int64_t value;
};
// Defaults that differ for one component; the record's own default stays as it is for the others.
// The value field can carry integers only.
constexpr DefaultOverride kDefaultOverrides[] = {{"ui-server", "http-port", 8080}};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string RealEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

}  // namespace

std::string GetEnvName(std::string_view name) {
  std::string env = "TOLMERE_CONTROLLER_";
  for (const char c : name) env += c == '-' ? '_' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return env;
}

std::string HelpText(std::string_view descr, std::string_view envName) {
  std::string text;
  std::size_t line = 0;
  for (std::size_t i = 0; i < descr.size();) {
    while (i < descr.size() && IsSpace(descr[i])) ++i;
    const std::size_t start = i;
    while (i < descr.size() && !IsSpace(descr[i])) ++i;
    if (i == start) break;
    const std::string_view word = descr.substr(start, i - start);
    // Words are never split. One longer than the width gets a line to itself, with a line break
    // before it even when it is the first word.
    if (word.size() + line > kHelpLineWidth) {
      text += '\n';
      line = 0;
    }
    text += ' ';
    text += word;
    line += word.size() + 1;
  }
  // A description that already names its variable keeps its own text.
  if (text.find("[ENV:") == std::string::npos) AppendSprintf(text, "\n [ENV: %v]", envName);
  return text;
}

// The order is fixed: the component lists are built from the gateway options, and BuildTables
// reads the finished lists.
Registry::Registry() {
  gateway_ = std::make_unique<GatewayArgs>(BuildGatewayOptions(*this));
  SetList(ComponentAPIGW, gateway_->List());
  BuildComponentOptions(*this, *gateway_);
  BuildTables();
}

// Defined here because the header only forward-declares GatewayArgs, and unique_ptr needs the
// complete type to delete it.
Registry::~Registry() = default;

// The registry owns the record. Each one is allocated separately, so the returned pointer stays
// valid while records_ grows. descr and shortDescr start equal; ParseFlags later replaces descr
// with the reflowed help text, while tables and generated files keep using shortDescr.
Arg* Registry::Add(std::string_view name, ValueType type, Value def, std::string_view descr, unsigned traits) {
  auto arg = std::make_unique<Arg>();
  arg->name = name;
  arg->descr = descr;
  arg->shortDescr = descr;
  arg->type = type;
  arg->defaultValue = std::move(def);
  arg->skip = traits & kSkip;
  arg->hideValue = traits & kHideValue;
  arg->allowEmpty = traits & kAllowEmpty;
  arg->overridable = traits & kOverridable;
  records_.push_back(std::move(arg));
  return records_.back().get();
}

// Replaces any earlier list of the component. The index is filled before the list is moved away;
// for a duplicate name it keeps the first record.
void Registry::SetList(ComponentType component, std::vector<Arg*> list) {
  auto& index = index_[std::string(component)];
  index.clear();
  for (Arg* a : list) index.emplace(a->name, a);
  lists_[std::string(component)] = std::move(list);
}

// A record that stands in several lists gets one key per component, and its written default can
// differ between them: with http-port in its list, "ui-server_http-port" reads "8080".
void Registry::BuildTables() {
  for (const auto& [component, list] : lists_) {
    for (const Arg* a : list) {
      const std::string key = component + "_" + a->name;
      descriptions_[key] = a->shortDescr;
      overridable_[key] = a->overridable;
      defaults_[key] = WrittenForm(DefaultFor(component, *a));
    }
  }
}

const std::vector<Arg*>& Registry::List(std::string_view component) const {
  static const std::vector<Arg*> empty;
  const auto it = lists_.find(component);
  return it == lists_.end() ? empty : it->second;
}

Arg* Registry::Find(std::string_view component, std::string_view name) const {
  const auto it = index_.find(component);
  if (it == index_.end()) return nullptr;
  const auto found = it->second.find(name);
  return found == it->second.end() ? nullptr : found->second;
}

std::optional<Value> Registry::DefaultOverride(std::string_view component, std::string_view name) const {
  for (const auto& o : kDefaultOverrides)
    if (o.component == component && o.name == name) return Value(o.value);
  return std::nullopt;
}

Value Registry::DefaultFor(std::string_view component, const Arg& arg) const {
  if (auto o = DefaultOverride(component, arg.name)) return std::move(*o);
  return arg.defaultValue;
}

Result<ParseOutcome> Registry::ParseFlags(std::string_view component, const ParseInput& in) {
  std::ostream& out = in.out ? *in.out : std::cout;
  std::ostream& err = in.err ? *in.err : std::cerr;
  // The conditional yields a temporary function object, and binding it to a const reference keeps
  // it alive until the end of the call.
  const auto& getenv = in.getenv ? in.getenv : std::function<std::string(const std::string&)>(RealEnv);
  const auto& readFile =
      in.readFile ? in.readFile : std::function<Result<std::string>(const std::string&)>(ini::ReadFile);

  // 1. The list; no configuration file yet. Host detection is for agents and routers only.
  const std::vector<Arg*>& list = List(component);
  config_.reset();

  // 2. Flags, registered once per name.
  std::map<std::string_view, Arg*> local;
  for (Arg* a : list) {
    local.emplace(a->name, a);
    // Names registered by an earlier call are skipped, so their flag is reused and their
    // description is not reflowed a second time.
    if (!flags_.Has(a->name)) {
      a->descr = HelpText(a->descr, GetEnvName(a->name));
      flags_.Register(a->name, a->descr, a->type, DefaultFor(component, *a));
    }
    // The record now points at the parser's own storage. Map nodes do not move, so the pointer
    // survives later registrations.
    a->v = &flags_.Find(a->name)->value;
  }

  // 3-4. Legacy rewriting, then the command line.
  std::set<std::string, std::less<>> registered;
  for (auto& name : flags_.Names()) registered.insert(std::move(name));
  const std::string program = in.args.empty() ? std::string() : in.args.front();
  const std::vector<std::string> given =
      in.args.empty() ? std::vector<std::string>() : std::vector<std::string>(in.args.begin() + 1, in.args.end());
  const std::vector<std::string> rewritten = RewriteLegacyArgs(given, registered, component, out);
  // Flushed before parsing, so that legacy warnings come out ahead of a command-line error or the
  // help.
  out.flush();
  switch (flags_.Parse(rewritten, program, err)) {
    case FlagSet::Outcome::ok: break;
    case FlagSet::Outcome::help: err.flush(); return ParseOutcome{true, 0};
    case FlagSet::Outcome::error: err.flush(); return ParseOutcome{true, 2};
  }

  // 5. The configuration file and the generate request come from the command line only.
  bool generate = false;
  // The flag may have been registered by another component's earlier call, hence the extra test
  // that this component has the option.
  if (FlagSet::Flag* f = flags_.Find("generate-config"); f && local.contains("generate-config"))
    if (const bool* b = std::get_if<bool>(&f->value)) generate = *b;
  if (FlagSet::Flag* f = flags_.Find("config"); f && local.contains("config")) {
    const auto* path = std::get_if<std::string>(&f->value);
    if (path && !path->empty()) {
      auto content = readFile(*path);
      Result<> loaded = content ? Result<>() : Result<>(std::unexpected(content.error()));
      if (content) {
        config_.emplace();
        loaded = config_->Parse(*content);
      }
      // An unreadable or malformed file is not fatal. The half-filled reader is discarded and the
      // options resolve as if no file had been named.
      if (!loaded) {
        log::WarningSync("%v", loaded.error());
        config_.reset();
      }
    }
  }

  // 6. Options given on the command line.
  for (const std::string& name : flags_.Actual()) {
    if (auto it = local.find(name); it != local.end()) {
      std::unique_lock lock(it->second->mutex);
      it->second->from = FromArgument;
    }
  }

  // 7. Everything else: default, then file ("global" over the component's
  //    section), then environment. Empty values count as absent; a value that
  //    does not parse leaves what the parser made of it.
  for (Arg* a : list) {
    // Options from the command line are already in storage with their source set, so the lower
    // sources must not touch them.
    if (flags_.Actual().contains(a->name)) continue;
    FlagFromType from = FromDefault;
    std::string candidate = flags_.Find(a->name)->defValue;
    if (config_) {
      // Both sections are tried and the later hit overwrites the earlier one. With http-port 81
      // under the component and 82 under "global", the candidate is 82.
      for (std::string_view section : {component, std::string_view("global")}) {
        if (auto item = config_->GetItem(section, a->name); item && !(*item)->value.empty()) {
          candidate = (*item)->value;
          from = FromFile;
        }
      }
    }
    // The current variable shuts out the legacy one: legacy names are looked up, and warned about,
    // only when it is empty.
    if (std::string env = getenv(GetEnvName(a->name)); !env.empty()) {
      candidate = std::move(env);
      from = FromEnv;
    } else if (component == ComponentUIServer) {
      if (auto legacy = LegacyEnv(component, a->name, getenv)) {
        out << Sprintf(
            "WARNING: The environment variable %q has been renamed to %q, please update your configuration.\n",
            legacy->variable, GetEnvName(a->name));
        candidate = std::move(legacy->value);
        from = FromEnv;
      }
    }
    {
      // The lock covers the record's own field only; the parsed value goes to the flag's storage
      // below.
      std::unique_lock lock(a->mutex);
      a->from = from;
    }
    ParseText(a->type, candidate, *a->v);
  }
  out.flush();

  // 8. Values, and the required ones.
  for (Arg* a : list) {
    std::unique_lock lock(a->mutex);
    a->val = *a->v;
    const Value def = DefaultFor(component, *a);
    const auto* text = std::get_if<std::string>(&a->val);
    const auto* defText = std::get_if<std::string>(&def);
    // An empty string is an error only where the default is non-empty and the option does not
    // allow empty. With default "x", "-name=" on the command line gives "Missing parameter: name
    // ()".
    const bool emptyText = text != nullptr && text->empty() && !a->allowEmpty && defText && !defText->empty();
    if (std::holds_alternative<std::monostate>(a->val) || emptyText)
      return Fail(Sprintf("Missing parameter: %v (%v)", a->name, text ? *text : WrittenForm(a->val)));
  }

  // 9-10. Validators, then derivations.
  for (Arg* a : list)
    if (a->validate)
      if (auto r = a->validate(nullptr); !r) return Fail(std::move(r.error()));
  // Hooks start only after every validator has passed, so they work from accepted values. The
  // first failure ends the call.
  for (Arg* a : list)
    if (a->set)
      if (auto r = a->set(); !r) return Fail(std::move(r.error()));

  // 11. The start-up state, for consumers that later withdraw overrides.
  for (Arg* a : list) {
    // Taken after the hooks, so the snapshot includes what they derived. The getters run before
    // the lock is taken and may therefore lock the mutex themselves.
    Value v = a->getVal();
    FlagFromType from = a->getFrom();
    std::unique_lock lock(a->mutex);
    a->originalVal = std::move(v);
    a->originalFrom = from;
  }

  // Comes last, so the file shows resolved values, and a missing or rejected option is reported
  // instead of a file being written.
  if (generate) {
    out << GenerateConfig(component);
    out.flush();
    return ParseOutcome{true, 0};
  }
  return ParseOutcome{};
}

std::string Registry::GenerateConfig(std::string_view component) const {
  std::string text =
      "# Arguments that supports override via API will have highest precedence,\n"
      "# then arguments given to the binary followed by environment variables and last from the configuration "
      "file.\n";
  AppendSprintf(text, "[%s]\n", component);
  for (const Arg* a : List(component)) {
    // Skipped options are left out along with their description line.
    if (a->skip) continue;
    AppendSprintf(text, "# %s\n", a->shortDescr);
    AppendSprintf(text, "%s = %s\n\n", a->name, WrittenForm(a->getVal()));
  }
  return text;
}

FlagSettings Registry::GetFlagSettings(std::string_view component) const {
  FlagSettings settings;
  for (const Arg* a : List(component)) {
    FlagSetting s;
    // Read once, so the comparison and the printed source agree even if the source changes
    // meanwhile.
    const FlagFromType from = a->getFrom();
    s.from = from == FromConfigSet ? Sprintf("%s(%d)", FromConfigSet, a->getConfigSetID()) : std::string(from);
    s.value = a->hideValue ? "[hidden]" : WrittenForm(a->getVal());
    if (a->name == "nats-server") s.value = HidePassword(s.value);
    settings.emplace(a->name, std::move(s));
  }
  return settings;
}

namespace {
std::unique_ptr<Registry>& Slot() {
  static std::unique_ptr<Registry> registry = std::make_unique<Registry>();
  return registry;
}
}  // namespace

Registry& Options() { return *Slot(); }
// Destroys the old registry, so references from Options() and record pointers obtained earlier
// become invalid.
void ResetOptions() { Slot() = std::make_unique<Registry>(); }

Result<ParseOutcome> ParseFlags(std::string_view component, const ParseInput& in) {
  return Options().ParseFlags(component, in);
}

// Copies the arguments into strings. With argc 0 the list stays empty and the program name is "".
Result<ParseOutcome> ParseFlags(std::string_view component, int argc, const char* const* argv) {
  ParseInput in;
  for (int i = 0; i < argc; ++i) in.args.emplace_back(argv[i]);
  return ParseFlags(component, in);
}

FlagSettings GetFlagSettings(std::string_view component) { return Options().GetFlagSettings(component); }

}  // namespace apigw::args
