// Arbitrary message bodies through the payload codec: the paths every push
// and every reply from the network take (gzip detection and decompression,
// then bytes, text or JSON into a small record), and the reply decoding of
// Request. Nothing may crash, and decompression stays within its bound.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.hpp"
#include "messaging/gzip.hpp"
#include "messaging/nats_helper.hpp"
#include "messaging/payload.hpp"

namespace {

struct Rec {
  std::string name;
  std::int64_t count = 0;
  std::vector<std::string> tags;
};

}  // namespace

template <>
struct apigw::json::Codec<Rec> {
  static void Write(Writer& w, const Rec& r) {
    w.BeginObject();
    Member(w, "name", r.name);
    Member(w, "count", r.count);
    Member(w, "tags", r.tags);
    w.EndObject();
  }
  static Result<> Read(const boost::json::value& v, Rec& r) {
    auto obj = ObjectOf(v, "Rec");
    if (!obj) return Fail(obj.error());
    if (!*obj) return {};
    if (auto e = ReadMember(**obj, "name", r.name); !e) return e;
    if (auto e = ReadMember(**obj, "count", r.count); !e) return e;
    return ReadMember(**obj, "tags", r.tags);
  }
};

namespace msg = apigw::messaging;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  auto bytes = msg::decodePayload<msg::Bytes>(body);
  auto text = msg::decodePayload<std::string>(body);
  auto rec = msg::decodePayload<Rec>(body);
  auto opt = msg::decodePayload<std::optional<Rec>>(body);
  if (bytes && text && bytes->size() != text->size()) __builtin_trap();
  if (bytes && bytes->size() > msg::kMaxGunzipSize) __builtin_trap();
  if (!msg::isGzipped(body) && (!text || *text != body)) __builtin_trap();

  // A small bound, so the fuzzer meets the limit often.
  if (auto small = msg::gunzipData(body, 4096); small && small->size() > 4096) __builtin_trap();

  msg::Msg reply{"_INBOX.controller.x", "", std::string(body)};
  Rec target{"kept", 1, {}};
  const auto r = msg::NatsHelper::DecodeReply(reply, target, "_INBOX.controller.x");
  if (!r && (target.name != "kept" || target.count != 1)) __builtin_trap();  // failed decoding changes nothing

  // What decodes also encodes, and the gzip layer round-trips.
  if (rec) {
    auto again = msg::encodeGzipPayload(*rec);
    if (!again || !msg::decodePayload<Rec>(*again)) __builtin_trap();
  }
  return 0;
}
