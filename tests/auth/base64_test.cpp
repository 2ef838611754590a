// The base64 forms of token segments (decoding) and of DER keys (encoding).
#include <gmock/gmock.h>

#include "auth/base64.hpp"

namespace apigw::auth {
namespace {

TEST(Base64, SegmentsRoundTripAtEveryLength) {
  std::string bytes;
  // Lengths 0 to 39 cover every remainder modulo 3, and the byte formula starts at 250 and wraps,
  // which brings in bytes above 0x7f.
  for (int n = 0; n < 40; ++n) {
    auto back = DecodeSegment(EncodeSegment(bytes));
    ASSERT_TRUE(back.has_value()) << n;
    EXPECT_EQ(*back, bytes) << n;
    bytes += static_cast<char>(n * 37 + 250);
  }
  EXPECT_EQ(EncodeSegment("\xfb\xff"), "-_8");
  EXPECT_EQ(*DecodeSegment("-_8"), "\xfb\xff");
  // Three characters carry 18 bits for 16 bits of data. '8' is 111100 and '9' is 111101, so they
  // differ in a bit that is dropped.
  EXPECT_EQ(*DecodeSegment("-_9"), "\xfb\xff");  // unused low bits are tolerated
}

// A lone last character is reported at its own position (4 in "abcde"), and padding counts as an
// illegal byte in segments.
TEST(Base64, SegmentErrorsNameTheOffendingByte) {
  struct Case {
    std::string in;
    int at;
  } cases[] = {{"a", 0},        {"abcde", 4}, {"ab=c", 2},  {"abc=", 3},
               {"abcdab+c", 6}, {"abcd/", 4}, {"ab cd", 2}, {"abcdefg\xc3\xa9", 7}};
  for (const auto& c : cases) {
    auto r = DecodeSegment(c.in);
    ASSERT_FALSE(r.has_value()) << c.in;
    EXPECT_EQ(r.error().Message(), "illegal base64 data at input byte " + std::to_string(c.at)) << c.in;
  }
}

TEST(Base64, StandardEncodingIsPadded) {
  EXPECT_EQ(EncodeStdBase64(""), "");
  EXPECT_EQ(EncodeStdBase64("f"), "Zg==");
  EXPECT_EQ(EncodeStdBase64("fo"), "Zm8=");
  EXPECT_EQ(EncodeStdBase64("foo"), "Zm9v");
  EXPECT_EQ(EncodeStdBase64("foob"), "Zm9vYg==");
  EXPECT_EQ(EncodeStdBase64("\xfb\xff"), "+/8=");
}

}  // namespace
}  // namespace apigw::auth
