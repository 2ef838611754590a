// Member lookup for decoding records, as the platform decoder matches JSON
// members to record fields: a member matches when its name equals the field's
// exactly or under Unicode simple case folding. For the ASCII field names of
// our records that is ASCII case-insensitivity, plus U+212A KELVIN SIGN for
// k/K and U+017F LATIN SMALL LETTER LONG S for s/S. When several members
// match ("id", "ID", "Id"), the last one in the document wins; Parse keeps
// the members in that order (see parse.hpp).
#pragma once

#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace apigw::json {

// The value of the last member of `obj` matching `name`, or nullptr. Bytes of
// `name` outside ASCII must match exactly.
const boost::json::value* FindMember(const boost::json::object& obj, std::string_view name);

// Whether a member called `key` matches the field `name`.
bool MemberNameMatches(std::string_view key, std::string_view name);

}  // namespace apigw::json
