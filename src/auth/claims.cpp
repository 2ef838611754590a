#include "auth/claims.hpp"

#include <algorithm>
#include <cmath>

namespace apigw::json {
Result<> AudienceCodec::Read(const boost::json::value& v, std::vector<std::string>& out) {
  // Null counts as absent: out keeps what it held.
  if (v.is_null()) return {};
  if (v.is_string()) {
    out.assign(1, std::string(v.get_string().data(), v.get_string().size()));
    return {};
  }
  if (!v.is_array()) return Fail("invalid type for claim");
  // Collected aside, so a bad element leaves out untouched.
  std::vector<std::string> list;
  for (const auto& e : v.get_array()) {
    if (!e.is_string()) return Fail("invalid type for claim");
    list.emplace_back(e.get_string().data(), e.get_string().size());
  }
  out = std::move(list);
  return {};
}

Result<> Codec<auth::NumericDate>::Read(const boost::json::value& v, auth::NumericDate& out) {
  // Beyond about 292 billion years either way, times stop meaning anything.
  constexpr double kLimit = 9.2e18;
  if (v.is_int64()) {
    out.seconds = v.get_int64();
  } else if (v.is_uint64()) {
    out.seconds = v.get_uint64() > static_cast<std::uint64_t>(kLimit) ? static_cast<std::int64_t>(kLimit)
                                                                      : static_cast<std::int64_t>(v.get_uint64());
  } else if (v.is_double()) {
    const double s = std::floor(v.get_double());
    out.seconds = static_cast<std::int64_t>(std::clamp(s, -kLimit, kLimit));
  } else {
    return Fail(TypeError(v, "jwt.NumericDate"));
  }
  return {};
}

}  // namespace apigw::json
