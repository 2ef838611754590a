// Any bytes: Parse never crashes; what it accepts, Value() writes as JSON that
// parses again and writes to the same bytes; it accepts what Boost's own
// parser accepts, except numbers beyond the double range.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>

#include "json/lookup.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"

namespace {

std::string Write(const boost::json::value& v) {
  std::string out;
  apigw::json::Writer w(out);
  if (!w.Value(v)) std::abort();  // parsed values hold no NaN or infinity
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = apigw::json::Parse(text);

  boost::json::parse_options opt;
  opt.max_depth = apigw::json::kMaxDepth;
  boost::json::error_code ec;
  boost::json::parse(text, ec, {}, opt);
  if (!v) {
    if (v.error().Message().empty()) std::abort();
    // Boost turns numbers beyond the double range into infinities.
    if (!ec && v.error().Message().find("float64") == std::string::npos) std::abort();
    return 0;
  }
  if (ec) std::abort();

  const std::string once = Write(*v);
  auto again = apigw::json::Parse(once);
  if (!again) std::abort();
  if (Write(*again) != once) std::abort();

  if (v->is_object()) {
    for (const auto& m : v->get_object()) {
      const std::string_view key(m.key().data(), m.key().size());
      if (apigw::json::FindMember(v->get_object(), key) == nullptr) std::abort();
    }
  }
  return 0;
}
