/*
 * Tests how message bodies are compressed, decompressed and converted to and from typed values.
 * The gzip half feeds gunzipData with its own writer's output, with streams from zlib and with
 * streams damaged at chosen bytes, and checks the limit on decompressed size. The payload half
 * builds on it: a body is decoded the same way whether it arrives plain or gzipped, and the
 * requested type decides whether it is parsed as JSON.
 */
#include <zlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "messaging/gzip.hpp"
#include "messaging/payload.hpp"
#include "test_record.hpp"

namespace apigw::messaging {
namespace {

using ::testing::HasSubstr;
using testing::Rec;
using ::testing::StartsWith;

// A failed compression is recorded but does not end the test; the caller then goes on with an
// empty string.
std::string Gzip(std::string_view s) {
  auto z = gzipData(s);
  EXPECT_TRUE(z.has_value());
  return z ? *z : std::string();
}

// Compressed by zlib's own gzip writer, with a file name and header CRC.
std::string ZlibGzip(std::string_view s) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  gz_header h{};
  char name[] = "reply.json";
  h.name = reinterpret_cast<Bytef*>(name);
  h.hcrc = 1;
  // This has to come after deflateInit2 and before the first deflate. zlib keeps the pointer, so h
  // and name must outlive the deflate call that writes the header.
  deflateSetHeader(&z, &h);
  std::string out(deflateBound(&z, s.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = static_cast<uInt>(s.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // A single call with Z_FINISH returns Z_STREAM_END only if the whole stream fits, which is why
  // the buffer is sized for the worst case and trimmed afterwards.
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(Gzip, RoundTrips) {
  // The fixed seed gives the same bytes on each run. Random data hardly compresses, so it covers
  // output that is no smaller than its input.
  std::mt19937 rng(7);
  std::string random(200000, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  for (const std::string& in : {std::string(), std::string("x"), std::string(100000, 'a'), random}) {
    const std::string z = Gzip(in);
    ASSERT_TRUE(isGzipped(z));
    EXPECT_EQ(static_cast<unsigned char>(z[9]), 0xff);  // OS unknown, as the platform writes it
    auto back = gunzipData(z);
    ASSERT_TRUE(back.has_value()) << back.error().Message();
    EXPECT_EQ(*back, in);
  }
  // A round trip alone would also pass if the data were merely stored; this shows that repetition
  // really is compressed.
  EXPECT_LT(Gzip(std::string(100000, 'a')).size(), 1000u);
}

TEST(Gzip, ReadsOtherWritersAndConcatenatedMembers) {
  auto a = gunzipData(ZlibGzip("{\"name\":\"z\"}"));
  ASSERT_TRUE(a.has_value()) << a.error().Message();
  EXPECT_EQ(*a, "{\"name\":\"z\"}");
  // The second member carries a file name and a header CRC, so optional header fields must be
  // handled after a member boundary as well.
  auto b = gunzipData(Gzip("hello, ") + ZlibGzip("world"));
  ASSERT_TRUE(b.has_value()) << b.error().Message();
  EXPECT_EQ(*b, "hello, world");
}

TEST(Gzip, IsGzipped) {
  EXPECT_FALSE(isGzipped(""));
  EXPECT_FALSE(isGzipped("\x1f"));
  EXPECT_FALSE(isGzipped("\x8b\x1f"));
  // The two leading bytes in this order are enough; the rest of the header is left for gunzipData
  // to judge.
  EXPECT_TRUE(isGzipped("\x1f\x8b"));
  EXPECT_FALSE(isGzipped("{\"a\":1}"));
}

TEST(Gzip, CorruptInputErrors) {
  const std::string good = Gzip(std::string(5000, 'q') + "tail");
  std::string bad_crc = good;
  // A gzip member ends with eight bytes, the CRC-32 and then the length, both low byte first. Size
  // - 8 is therefore the first CRC byte and size - 1 the highest length byte.
  bad_crc[bad_crc.size() - 8] ^= 0x01;
  std::string bad_len = good;
  bad_len[bad_len.size() - 1] ^= 0x01;
  std::string bad_method = good;
  // Byte 2 of the header names the compression method, and 8 (deflate) is the only one in use.
  bad_method[2] = 7;
  std::string bad_hcrc = ZlibGzip("abc");
  // The name takes 10 bytes and its closing zero one more, hence the offset of 11.
  bad_hcrc[bad_hcrc.find("reply.json") + 11] ^= 0x01;  // first byte of the header CRC
  // The 10 header bytes stay intact and the next six are overwritten, so the length is unchanged.
  // The low three bits of 0xff announce a final block of type 3, which deflate reserves.
  std::string corrupt = good.substr(0, 10) + std::string("\xff\xff\xff\xff\xff\xff", 6) + good.substr(16);

  // Failures in the first header read "gzip reader:", later ones "gzip read:", a second member's
  // header included. Bytes after a member are taken as another header: two are too few and give an
  // unexpected EOF, twelve are enough to be found invalid.
  struct Case {
    std::string name, in, want;
  } cases[] = {
      {"empty", "", "gzip reader: EOF"},
      {"short header", good.substr(0, 5), "gzip reader: unexpected EOF"},
      {"not deflate", bad_method, "gzip reader: gzip: invalid header"},
      {"header crc", bad_hcrc, "gzip reader: gzip: invalid header"},
      {"truncated body", good.substr(0, good.size() / 2), "gzip read: unexpected EOF"},
      {"missing trailer", good.substr(0, good.size() - 8), "gzip read: unexpected EOF"},
      {"crc", bad_crc, "gzip read: gzip: invalid checksum"},
      {"length", bad_len, "gzip read: gzip: invalid checksum"},
      {"garbage after member", good + "xy", "gzip read: unexpected EOF"},
      {"bad second header", good + "xyzxyzxyzxyz", "gzip read: gzip: invalid header"},
  };
  for (const auto& c : cases) {
    auto r = gunzipData(c.in);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().Message(), c.want) << c.name;
  }
  // Checked apart from the table because the message ends in an offset, so only its start is
  // compared.
  auto r = gunzipData(corrupt);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().Message(), StartsWith("gzip read: flate: corrupt input before offset "));
}

TEST(Gzip, DecompressionIsBounded) {
  const std::string bomb = Gzip(std::string(std::size_t{8} << 20, '\0'));  // 8 MiB in ~8 KiB
  ASSERT_LT(bomb.size(), 64u * 1024);
  // The second argument limits the output, not the input, and is inclusive: exactly 1048576 bytes
  // still pass below.
  auto r = gunzipData(bomb, 1 << 20);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "gzip read: gzip: decompressed data exceeds 1048576 bytes");
  auto exact = gunzipData(Gzip(std::string(1 << 20, 'x')), 1 << 20);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->size(), std::size_t{1} << 20);
  // Across members too.
  const std::string two = Gzip(std::string(600000, 'a')) + Gzip(std::string(600000, 'b'));
  // Each member fits alone, but 600000 + 600000 = 1200000 is above 1048576, so the count must not
  // restart at a member.
  EXPECT_FALSE(gunzipData(two, 1 << 20).has_value());
  EXPECT_TRUE(gunzipData(two, 1200000).has_value());
}

TEST(Payload, Encode) {
  // Strings and bytes go out unchanged, without JSON quotes; other values are written as JSON.
  EXPECT_EQ(*encodePayload(std::string("not \"json\"")), "not \"json\"");
  EXPECT_EQ(*encodePayload("7.6.0"), "7.6.0");
  EXPECT_EQ(*encodePayload(Bytes{0x1f, 0x8b, 0x00}), std::string("\x1f\x8b\x00", 3));
  EXPECT_EQ(*encodePayload(Rec{"a<b", 3}), "{\"name\":\"a\\u003cb\",\"count\":3}");
  EXPECT_EQ(*encodePayload(std::map<std::string, int>{{"b", 2}, {"a", 1}}), "{\"a\":1,\"b\":2}");
  // JSON has no way to write NaN, so encoding must report an error.
  auto nan = encodePayload(std::numeric_limits<double>::quiet_NaN());
  ASSERT_FALSE(nan.has_value());
  EXPECT_THAT(nan.error().Message(), HasSubstr("NaN"));
  auto z = encodeGzipPayload(Rec{"x", 1});
  ASSERT_TRUE(z.has_value());
  EXPECT_EQ(*gunzipData(*z), "{\"name\":\"x\",\"count\":1}");
}

TEST(Payload, DecodeKinds) {
  // The key differs in case from the one the encoder writes and "extra" has no field in Rec;
  // neither may make decoding fail.
  const std::string json = "{\"NAME\":\"n\",\"count\":5,\"extra\":true}";
  for (const std::string& body : {json, Gzip(json)}) {
    auto rec = decodePayload<Rec>(body);
    ASSERT_TRUE(rec.has_value()) << rec.error().Message();
    EXPECT_EQ(*rec, (Rec{"n", 5}));
    EXPECT_EQ(*decodePayload<std::string>(body), json);  // text: after decompression, as is
    const Bytes bytes = *decodePayload<Bytes>(body);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), json);
  }
  EXPECT_EQ(*decodePayload<std::string>("not json"), "not json");
}

TEST(Payload, NullRecordIsNoRecord) {
  for (const std::string& body : {std::string("null"), std::string(" null\n"), Gzip("null")}) {
    auto opt = decodePayload<std::optional<Rec>>(body);
    ASSERT_TRUE(opt.has_value());
    EXPECT_FALSE(opt->has_value());
    auto ptr = decodePayload<std::shared_ptr<const Rec>>(body);
    // The outer result holds a value because null is a valid answer; only the inner pointer is
    // empty.
    ASSERT_TRUE(ptr.has_value());
    EXPECT_EQ(*ptr, nullptr);
  }
  auto some = decodePayload<std::shared_ptr<const Rec>>("{\"name\":\"s\"}");
  ASSERT_TRUE(some.has_value() && *some);
  EXPECT_EQ((*some)->name, "s");
}

TEST(Payload, DecodeErrors) {
  // A lone 0x1F is not gzip: it goes to the JSON decoder and fails there.
  auto one = decodePayload<Rec>("\x1f");
  ASSERT_FALSE(one.has_value());
  EXPECT_THAT(one.error().Message(), HasSubstr("invalid character"));
  // Once both leading bytes match, the body counts as gzip even when text is asked for; it does
  // not fall back to plain text.
  auto bad_gzip = decodePayload<std::string>("\x1f\x8b garbage");
  ASSERT_FALSE(bad_gzip.has_value());
  EXPECT_THAT(bad_gzip.error().Message(), StartsWith("gzip reader: "));
  auto wrong_type = decodePayload<Rec>("{\"count\":\"three\"}");
  ASSERT_FALSE(wrong_type.has_value());
  EXPECT_THAT(wrong_type.error().Message(), HasSubstr("cannot unmarshal string"));
  // Only null stands for a missing record; JSON of the wrong shape is still an error.
  EXPECT_FALSE(decodePayload<std::optional<Rec>>("[1]").has_value());
  EXPECT_FALSE(decodePayload<Rec>("").has_value());
}

}  // namespace
}  // namespace apigw::messaging
