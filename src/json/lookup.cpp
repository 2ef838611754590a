#include "json/lookup.hpp"

namespace apigw::json {
namespace {

unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}  // namespace

bool MemberNameMatches(std::string_view key, std::string_view name) {
  if (key.size() == name.size() && key == name) return true;
  // Every byte of name is matched by one ASCII byte or by a two- or
  // three-byte sign that folds to it, so the lengths bound each other.
  if (key.size() < name.size() || key.size() > 3 * name.size()) return false;
  std::size_t k = 0;
  for (const char nc : name) {
    if (k == key.size()) return false;
    const auto n = static_cast<unsigned char>(nc);
    const auto c = static_cast<unsigned char>(key[k]);
    if (c == n || (n < 0x80 && Lower(c) == Lower(n) && c < 0x80)) {
      ++k;
      continue;
    }
    const std::string_view rest = key.substr(k);
    if (Lower(n) == 'k' && rest.starts_with("\xE2\x84\xAA")) {  // U+212A KELVIN SIGN
      k += 3;
    } else if (Lower(n) == 's' && rest.starts_with("\xC5\xBF")) {  // U+017F LATIN SMALL LETTER LONG S
      k += 2;
    } else {
      return false;
    }
  }
  return k == key.size();
}

const boost::json::value* FindMember(const boost::json::object& obj, std::string_view name) {
  const boost::json::value* found = nullptr;
  for (const auto& m : obj) {
    if (MemberNameMatches(std::string_view(m.key().data(), m.key().size()), name)) found = &m.value();
  }
  return found;
}

}  // namespace apigw::json
