#include "ds/rule_check.hpp"

#include <charconv>
#include <cmath>
#include <span>

#include <boost/container/small_vector.hpp>

#include "ds/rules.hpp"
#include "helpers/format.hpp"
#include "json/lookup.hpp"

namespace apigw::ds {
namespace {

constexpr std::string_view kRequired = "required";
constexpr std::string_view kNonZero = "non zero value required";
constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);

std::string_view View(boost::json::string_view s) { return {s.data(), s.size()}; }

// The objects a record was read from, in document order. A record met
// twice ("role" and "ROLE") is read twice into the same fields, so a field
// holds what the last of them set.
using Layers = boost::container::small_vector<const boost::json::object*, 2>;

// Where a field stands, kept on the stack and turned into text only for a
// failure.
struct Path {
  const Path* parent;
  std::string_view name;
  std::size_t index = kNoIndex;
};

void AppendPath(std::string& out, const Path* p) {
  if (p == nullptr) return;
  AppendPath(out, p->parent);
  if (p->index != kNoIndex) {
    out += '[';
    out += std::to_string(p->index);
    out += ']';
    return;
  }
  if (!out.empty()) out += '.';
  out += p->name;
}

bool IsZeroNumber(const boost::json::value& v) {
  return (v.is_int64() && v.get_int64() == 0) || (v.is_double() && v.get_double() == 0);
}

class Checker {
 public:
  explicit Checker(RuleCheck& out) : out_(out) {}

  void Record(std::span<const boost::json::object* const> layers, const RecordSchema& record, const Path* path) {
    for (const Field& f : record.fields) {
      if (f.Is(kEmbedded)) {
        Record(layers, *f.type->record, path);
        continue;
      }
      if (f.rules == "-") continue;
      const Path here{path, f.name};
      Descend(layers, f, &here);
      if (!f.rules.empty()) Rules(layers, f, &here);
    }
  }

  void Elements(const boost::json::array& list, const Type& element, const Path* path) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Path here{path, {}, i};
      const auto& e = list[i];
      if (element.kind == Kind::record && e.is_object()) {
        const boost::json::object* one = &e.get_object();
        Record(std::span(&one, 1), *element.record, &here);
      } else if (element.kind == Kind::list && e.is_array()) {
        Elements(e.get_array(), *element.element, &here);
      }
    }
  }

 private:
  // Records in the field, or in its lists, are checked by their own rules.
  void Descend(std::span<const boost::json::object* const> layers, const Field& f, const Path* path) {
    if (f.type->kind == Kind::record) {
      Layers nested;
      for (const auto* obj : layers) {
        for (const auto& m : *obj) {
          if (m.value().is_object() && json::MemberNameMatches(View(m.key()), f.name)) {
            nested.push_back(&m.value().get_object());
          }
        }
      }
      if (!nested.empty()) Record(nested, *f.type->record, path);
    } else if (f.type->kind == Kind::list) {
      // A list is replaced by each member that sets it, null included.
      const boost::json::value* last = nullptr;
      for (const auto* obj : layers) {
        if (const auto* v = json::FindMember(*obj, f.name)) last = v;
      }
      if (last != nullptr && last->is_array()) Elements(last->get_array(), *f.type->element, path);
    }
  }

  void Rules(std::span<const boost::json::object* const> layers, const Field& f, const Path* path) {
    // A null member leaves a scalar as an earlier member set it.
    const boost::json::value* v = nullptr;
    for (const auto* obj : layers) {
      for (const auto& m : *obj) {
        if (!m.value().is_null() && json::MemberNameMatches(View(m.key()), f.name)) v = &m.value();
      }
    }
    char digits[24];
    std::string_view text;
    bool empty = v == nullptr;
    switch (f.type->kind) {
      case Kind::integer:
      case Kind::byte:
        if (v != nullptr && v->is_int64()) {
          const std::int64_t n = v->get_int64();
          empty = n == 0;
          if (f.type->enumeration != Enumeration::none) {
            text = EnumerationText(f.type->enumeration, n);
          } else {
            text = std::string_view(
                digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits));
          }
        } else {
          empty = empty || IsZeroNumber(*v);
        }
        break;
      case Kind::text:
        if (v != nullptr && v->is_string()) text = View(v->get_string());
        empty = text.empty();
        break;
      case Kind::boolean:
        empty = v == nullptr || !v->is_bool() || !v->get_bool();
        text = empty ? "false" : "true";
        break;
      default:
        // No record puts rules on other kinds (the schema test holds them
        // to that); their text form would be a guess.
        return;
    }
    if (auto message = CheckRules(f.rules, text, empty)) Failed(path, std::move(*message));
  }

  void Failed(const Path* path, std::string message) {
    if (out_.count++ >= RuleCheck::kMaxReported) return;
    std::string field;
    AppendPath(field, path);
    out_.failures.push_back({std::move(field), std::move(message)});
  }

  RuleCheck& out_;
};

}  // namespace

std::optional<std::string> CheckRules(std::string_view rules, std::string_view text, bool empty) {
  while (!rules.empty()) {
    const auto comma = rules.find(',');
    std::string_view item = rules.substr(0, comma);
    rules = comma == std::string_view::npos ? std::string_view() : rules.substr(comma + 1);
    std::string_view message;
    if (const auto tilde = item.find('~'); tilde != std::string_view::npos) {
      message = item.substr(tilde + 1);
      item = item.substr(0, tilde);
    }
    if (item == kRequired) {
      if (empty) return std::string(message.empty() ? kNonZero : message);
      continue;
    }
    if (empty) continue;  // only `required` looks at an empty value
    const auto passed = ApplyRule(item, text);
    if (!passed) return Sprintf("The following validator is invalid or can't be applied to the field: %q", item);
    if (!*passed) {
      // The value may be as large as the body: a reply and a log line repeat only its start.
      return message.empty() ? Sprintf("%s does not validate as %s", Abbreviated(text), item) : std::string(message);
    }
  }
  return std::nullopt;
}

RuleCheck CheckRecord(const boost::json::value& v, const RecordSchema& record) {
  RuleCheck out;
  // A null body leaves the record empty, and an empty record still answers
  // to `required`.
  const boost::json::object* top = v.is_object() ? &v.get_object() : nullptr;
  const PatternBudget budget;
  Checker(out).Record(std::span(&top, top != nullptr ? 1 : 0), record, nullptr);
  out.patternsOverBudget = budget.Exceeded();
  return out;
}

}  // namespace apigw::ds
