/*
 * Parses the query into filters and a page window, then walks the records once and copies out the
 * ones that pass. Each key other than "take" becomes a filter, and a record must satisfy all of
 * them. Any malformed key or count fails the whole listing before a record is looked at. The
 * functions keep no state between calls, and the record pointers need to stay valid only while the
 * listing runs.
 */
#include "devcore/listing.hpp"

#include <charconv>
#include <compare>
#include <optional>
#include <string_view>

#include "helpers/format.hpp"

namespace apigw::devcore {
namespace {

namespace bj = boost::json;

enum class Op { eq, neq, gt, gte, lt, lte, all };

struct Filter {
  std::string member;
  Op op = Op::eq;
  std::string value;
};

Result<Filter> ParseFilter(std::string_view key, std::string value) {
  static constexpr std::pair<std::string_view, Op> kSuffixes[] = {{"[neq]", Op::neq}, {"[gte]", Op::gte},
                                                                  {"[lte]", Op::lte}, {"[gt]", Op::gt},
                                                                  {"[lt]", Op::lt},   {"[all]", Op::all}};
  // A key without a bracket keeps this default, equality on the whole key. "port[gte]" becomes
  // member "port" with gte, while "[gte]" alone leaves an empty member and is refused below.
  Filter f{std::string(key), Op::eq, std::move(value)};
  if (const auto open = key.find('['); open != std::string_view::npos) {
    f.member = std::string(key.substr(0, open));
    const std::string_view suffix = key.substr(open);
    bool known = false;
    // The whole suffix must match, so "[gt]" and "[gte]" cannot be confused and the table's order
    // is free.
    for (const auto& [text, op] : kSuffixes)
      if (suffix == text) f.op = op, known = true;
    if (!known) return Fail(Sprintf("unknown filter %s", key));
  }
  if (f.member.empty()) return Fail(Sprintf("filter %s names no member", key));
  return f;
}

std::optional<double> Number(std::string_view text) {
  double d = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  // The end check refuses trailing text: "80x" stops after "80" and yields nothing instead of 80.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return d;
}

// Numbers compare as numbers, everything else by its text (timestamps in
// RFC 3339 order right that way); a missing or structured member has no order.
std::optional<std::partial_ordering> Compare(const bj::value* member, const std::string& value) {
  if (member == nullptr) return std::nullopt;
  if (member->is_number()) {
    // A filter text that is no number has no order against a numeric member, so "port[gte]=abc"
    // drops the record instead of failing the query.
    const auto n = Number(value);
    if (!n) return std::nullopt;
    return member->to_number<double>() <=> *n;
  }
  if (member->is_string()) return std::string_view(member->as_string()) <=> std::string_view(value);
  if (member->is_bool()) return std::string_view(member->as_bool() ? "true" : "false") <=> std::string_view(value);
  return std::nullopt;
}

bool Holds(const Filter& f, const bj::object& record) {
  if (f.op == Op::all) return true;
  const auto order = Compare(record.if_contains(f.member), f.value);
  // Without an order only neq holds: a record lacking the member passes "name[neq]=edge" and fails
  // "name=edge".
  if (!order) return f.op == Op::neq;
  switch (f.op) {
    case Op::eq: return std::is_eq(*order);
    case Op::neq: return std::is_neq(*order);
    case Op::gt: return std::is_gt(*order);
    case Op::gte: return std::is_gteq(*order);
    case Op::lt: return std::is_lt(*order);
    case Op::lte: return std::is_lteq(*order);
    case Op::all: break;
  }
  return true;
}

Result<std::int64_t> Count(std::string_view text, std::string_view what) {
  std::int64_t n = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The sign check is needed because from_chars accepts "-3"; empty text and values beyond 64 bits
  // are refused through ec.
  if (ec != std::errc() || end != text.data() + text.size() || n < 0)
    return Fail(Sprintf("take: %s %s is not a count", what, text));
  return n;
}

}  // namespace

Result<Page> List(const std::vector<const bj::object*>& records,
                  const std::map<std::string, std::string, std::less<>>& query) {
  std::vector<Filter> filters;
  std::optional<std::int64_t> limit;
  std::int64_t offset = 0;
  for (const auto& [key, value] : query) {
    if (key == "take") {
      const std::string_view text = value;
      const auto comma = text.find(',');
      auto n = Count(text.substr(0, comma), "limit");
      if (!n) return Fail(n.error());
      limit = *n;
      if (comma != std::string_view::npos) {
        auto skip = Count(text.substr(comma + 1), "offset");
        if (!skip) return Fail(skip.error());
        offset = *skip;
      }
      continue;
    }
    auto f = ParseFilter(key, value);
    if (!f) return Fail(f.error());
    filters.push_back(std::move(*f));
  }

  Page page;
  for (const bj::object* r : records) {
    bool keep = true;
    for (const Filter& f : filters) keep = keep && Holds(f, *r);
    if (!keep) continue;
    const std::int64_t at = page.matched++;
    // Every match is counted, even outside the page. With "2,1" and four matches, positions 1 and
    // 2 are copied and matched ends at 4. Subtracting the offset, already known to be no larger
    // than the position, avoids the overflow that offset plus limit could cause.
    if (at >= offset && (!limit || at - offset < *limit)) page.items.push_back(*r);
  }
  return page;
}

}  // namespace apigw::devcore
