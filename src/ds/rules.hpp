// The named rules that field rule lists refer to: the gateway's sixteen
// custom rules (positive, fqdn, fqdn-or-wildcard, filename, name, version,
// time, method, tag-name, cidr, regexp, regexps, gitref, repopath,
// location-type, subdecision) and the library rules int and url. Each takes
// the field's value as text. `required` is about emptiness, not text, and
// lives with the rule check (rule_check.hpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace apigw::ds {

// Compiles the rules' regular expressions, once. Safe to call again and from
// any thread; the rules compile on first use if it was never called.
void SetupCustomValidators();

// Whether `value` passes rule `name`; nullopt when there is no such rule.
std::optional<bool> ApplyRule(std::string_view name, std::string_view value);

// What the regexp and regexps rules may spend compiling the patterns of one
// request, which arrive on an I/O thread: a body made of patterns must not
// hold that thread, and every connection on it, for long. While a budget is
// alive on a thread, every pattern compiled there draws on it; once it is
// spent, further patterns fail their rule without being compiled and
// Exceeded() says so. Without one, each rule call has a budget of its own.
// The bounds are far above any real configuration (a few hundred patterns of
// a few hundred bytes).
class PatternBudget {
 public:
  // Pattern text per budget; a pattern that would pass it is not compiled.
  static constexpr std::size_t kMaxText = std::size_t{256} * 1024;
  // RE2's memory bound for one pattern (max_mem, 8 MiB by default): a
  // pattern whose program needs more fails its rule.
  static constexpr std::size_t kMaxPatternMemory = std::size_t{256} * 1024;
  // Compiled instructions per budget: compile time grows with them, and a
  // few bytes such as "\pL{13}" make thousands. A pattern that ran out of
  // memory counts as kMaxInstructions / 4.
  static constexpr std::size_t kMaxInstructions = std::size_t{64} * 1024;

  PatternBudget();
  ~PatternBudget();
  PatternBudget(const PatternBudget&) = delete;
  PatternBudget& operator=(const PatternBudget&) = delete;

  bool Exceeded() const noexcept { return exceeded_; }

  // The budget alive on this thread, or nullptr.
  static PatternBudget* Current() noexcept;
  // Whether `pattern` compiles, charged to this budget; false without
  // compiling once the budget is spent.
  bool Compiles(std::string_view pattern);

 private:
  PatternBudget* previous_;
  std::size_t text_ = 0;
  std::size_t instructions_ = 0;
  bool exceeded_ = false;
};

// Unicode white space trimmed from both ends, as the rules trim.
std::string_view TrimSpace(std::string_view s);

}  // namespace apigw::ds
