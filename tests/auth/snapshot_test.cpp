// The auth snapshot: decoding the core's JSON (moduli digit for digit), the
// digest's canonical record, and domain normalisation.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <gmock/gmock.h>

#include "auth/base64.hpp"
#include "auth/digest.hpp"
#include "auth/domains.hpp"
#include "auth/snapshot.hpp"
#include "test_keys.hpp"

namespace apigw::auth::testing {
namespace {

using ::testing::StartsWith;
using namespace std::string_literals;

Auth Decode(const std::string& text) {
  Auth a;
  auto r = DecodeAuth(text, a);
  // This does not stop the test, so after a failure the caller goes on with whatever the Auth
  // holds.
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  return a;
}

std::string DecodeError(const std::string& text) {
  Auth a;
  a.version = "untouched";
  auto r = DecodeAuth(text, a);
  EXPECT_EQ(a.version, "untouched");  // a failed decode changes nothing
  // An empty result means the text was accepted, so callers that expect an error must check for
  // that separately.
  return r ? "" : r.error().Message();
}

// OpenSSL's own DER form of a key's public half.
std::string OpenSSLPublicDER(EVP_PKEY* pkey) {
  // A null pointer makes i2d_PUBKEY allocate the buffer itself, which then has to be released with
  // OPENSSL_free once the bytes are copied.
  unsigned char* der = nullptr;
  const int len = i2d_PUBKEY(pkey, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return out;
}

std::string Sha256HexOf(std::string_view text) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  return Hex({md, len});
}

// N is written as a bare JSON number, since the decoder refuses a modulus in quotes.
std::string KeyJSON(const TestKey& k) { return R"({"N":)" + k.n + R"(,"E":)" + std::to_string(k.e) + "}"; }

// A 2048-bit modulus has about 617 decimal digits and a double keeps about 17, so a decoder that
// went through floating point would lose most of them. Comparing the digits and the DER form
// checks both the stored text and the key built from it.
TEST(SnapshotDecode, ModulusKeepsEveryDigit) {
  const Auth a = Decode(R"({"PubKeys":{"1":)" + KeyJSON(Key2048()) + R"(,"2":)" + KeyJSON(Key4096()) + "}}");
  ASSERT_EQ(a.pubKeys.size(), 2u);
  EXPECT_EQ(a.pubKeys.at(1)->N(), Key2048().n);
  EXPECT_EQ(a.pubKeys.at(2)->N(), Key4096().n);
  EXPECT_EQ(a.pubKeys.at(2)->E(), 65537);
  ASSERT_NE(a.pubKeys.at(2)->Native(), nullptr);
  EXPECT_EQ(EVP_PKEY_get_bits(a.pubKeys.at(2)->Native()), 4096);
  // The key OpenSSL built is the one generated: same DER both ways.
  EXPECT_EQ(*a.pubKeys.at(1)->MarshalPKIX(), OpenSSLPublicDER(Key2048().pkey));
  EXPECT_EQ(*a.pubKeys.at(2)->MarshalPKIX(), OpenSSLPublicDER(Key4096().pkey));
}

// Null is treated by place: a null key stays as an entry with a null pointer, a null session
// becomes a zero AuthConfig, and a null domain map becomes an empty map. Unknown members are
// skipped, even with numbers too large for an integer type.
TEST(SnapshotDecode, MembersMatchAnyCaseAndNullMeansEmpty) {
  const Auth a = Decode(R"({"pubkeys":{"3":null},"SESSIONS":{"s1":{"orgid":5,"gatewayEnforcedPERMS":
      {"BasicInvalidationRequest":true,"Other":false}},"s2":null},"orgDomainsQG":{"5":{"Example.COM.":7},"-6":null},
      "version":"7.6.0","QUIT":true,"Unknown":[1,2,{"x":123456789012345678901234567890}]})");
  ASSERT_EQ(a.pubKeys.size(), 1u);
  EXPECT_EQ(a.pubKeys.at(3), nullptr);
  ASSERT_EQ(a.sessions.size(), 2u);
  EXPECT_EQ(a.FindSession("s1")->orgId, 5);
  EXPECT_TRUE(a.FindSession("s1")->Allows(kBasicInvalidationPermission));
  EXPECT_FALSE(a.FindSession("s1")->Allows("Other"));
  EXPECT_FALSE(a.FindSession("s1")->Allows("Missing"));
  // A session sent as null is still found, with OrgID 0, while an unknown one gives a null
  // pointer. Callers can therefore tell an empty session from a missing one.
  EXPECT_EQ(a.FindSession("s2")->orgId, 0);
  EXPECT_EQ(a.FindSession("s3"), nullptr);
  // Decoding leaves domain names as sent; the install normalises them.
  EXPECT_EQ(a.orgDomainsQg.at(5).at("Example.COM."), 7);
  EXPECT_TRUE(a.orgDomainsQg.at(-6).empty());
  EXPECT_EQ(a.version, "7.6.0");
  EXPECT_TRUE(a.quit);

  for (const char* empty : {"{}", "null", R"({"PubKeys":null,"Sessions":null,"OrgDomainsQG":null,"Version":null})"}) {
    const Auth e = Decode(empty);
    EXPECT_TRUE(e.pubKeys.empty() && e.sessions.empty() && e.orgDomainsQg.empty() && e.version.empty() && !e.quit)
        << empty;
  }
}

TEST(SnapshotDecode, BadInputIsRefusedWithTheCause) {
  // One digit over the limit: the expected message names 20001 digits against a maximum of 20000.
  const std::string long_n(RSAPublicKey::kMaxModulusDigits + 1, '7');
  struct Case {
    std::string text;
    std::string want;  // a prefix of the error
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {R"({"PubKeys":{"1":{"N":1}})", "unexpected end of JSON input"},
      {"[]", "json: cannot unmarshal array into value of type ds.Auth"},
      {R"({"PubKeys":{"1":{"N":"123","E":3}}})", R"(math/big: cannot unmarshal "\"123\"" into a *big.Int)"},
      {R"({"PubKeys":{"1":{"N":1.5,"E":3}}})", R"(math/big: cannot unmarshal "1.5" into a *big.Int)"},
      {R"({"PubKeys":{"1":{"N":1e700,"E":3}}})", "json: cannot unmarshal number 1e700 into value of type float64"},
      {R"({"PubKeys":{"1":{"N":)" + long_n + "}}}", "modulus of pubkey 1 has 20001 digits, more than 20000"},
      {R"({"PubKeys":{"1":{"N":7,"E":"3"}}})", "json: cannot unmarshal string into field PubKeys.E of type int64"},
      {R"({"PubKeys":{"1":{"N":7,"E":100000000000000000000000}}})",
       "json: cannot unmarshal number 100000000000000000000000 into field PubKeys.E of type int64"},
      {R"({"PubKeys":{"one":{"N":7,"E":3}}})", "json: cannot unmarshal number one into field PubKeys of type int64"},
      {R"({"PubKeys":{"1":[7,3]}})", "json: cannot unmarshal array into field PubKeys of type rsa.PublicKey"},
      {R"({"PubKeys":[]})", "json: cannot unmarshal array into field PubKeys of type map[int]*rsa.PublicKey"},
      {R"({"Sessions":{"s":{"OrgID":"5"}}})", "json: cannot unmarshal string into field Sessions.OrgID of type int64"},
      {R"({"Sessions":{"s":{"GatewayEnforcedPerms":{"p":1}}}})",
       "json: cannot unmarshal number 1 into field Sessions.GatewayEnforcedPerms of type bool"},
      {R"({"OrgDomainsQG":{"5":{"a.com":"7"}}})",
       "json: cannot unmarshal string into field OrgDomainsQG of type int64"},
      {R"({"OrgDomainsQG":{"x":{}}})", "json: cannot unmarshal number x into field OrgDomainsQG of type int64"},
      {R"({"Version":123456789012345678901234567890})",
       "json: cannot unmarshal number 123456789012345678901234567890 into field Version of type string"},
      {R"({"Quit":"yes"})", "json: cannot unmarshal string into field Quit of type bool"},
      {R"({"Version":"\ud800"})", ""},  // lone surrogate: the parser's own message
      {std::string(100000, '[') + std::string(100000, ']'), "exceeded max depth"},
  };
  for (const auto& c : cases) {
    const std::string got = DecodeError(c.text);
    // The prefix check passes for any text when the wanted prefix is empty, as for the lone
    // surrogate, so this line is what makes that row fail if the input is accepted. The inputs are
    // cut to 80 characters because the nested arrays alone are 200000 long.
    EXPECT_FALSE(got.empty()) << c.text.substr(0, 80);
    EXPECT_THAT(got, StartsWith(c.want)) << c.text.substr(0, 80);
  }
}

// A key that cannot verify anything does not make the decode fail, so one bad key leaves the rest
// of the snapshot usable. The reason comes out when the key is used.
TEST(SnapshotDecode, UnusableKeysAreKeptWithTheirReason) {
  const Auth a = Decode(R"({"PubKeys":{"1":{"E":65537},"2":{"N":-7,"E":65537},"3":{"N":7,"E":1},
      "4":{"N":7,"E":4294967296},"5":{"N":-0,"E":3}}})");
  const std::string none;
  auto why = [&](std::int64_t id) {
    // The signature is a single byte and could not match, yet the expected messages concern the
    // key, so the key's own reason takes precedence.
    auto r = a.pubKeys.at(id)->VerifyPKCS1v15(DigestKind::sha256, "text", std::string(1, 's'));
    return r ? none : r.error().Message();
  };
  EXPECT_EQ(why(1), "crypto/rsa: missing public modulus");
  EXPECT_EQ(why(2), "crypto/rsa: invalid public key");
  EXPECT_EQ(why(3), "crypto/rsa: public exponent too small");
  // The exponent in this row is 4294967296, which is 2^32; it fits the int64 field and is refused
  // at use, not in decoding.
  EXPECT_EQ(why(4), "crypto/rsa: public exponent too large");
  // Minus zero is a valid JSON number and is stored as plain "0".
  EXPECT_EQ(a.pubKeys.at(5)->N(), "0");
}

TEST(SnapshotDecode, JSONWriterAndDecoderAgree) {
  Auth a;
  a.pubKeys = {{1, Key2048().Public()}, {4, nullptr}};
  a.sessions["s1"] = AuthConfig{7, {{"BasicInvalidationRequest", true}}};
  a.orgDomainsQg[7] = {{"example.com", 3}};
  a.version = "7.6.0";
  const Auth b = Decode(json::Marshal(a));
  EXPECT_EQ(b.pubKeys.at(1)->N(), Key2048().n);
  EXPECT_EQ(b.pubKeys.at(4), nullptr);
  // The digest covers keys, sessions, domains, version and quit, so equal digests show that the
  // round trip lost none of them, the null key included.
  EXPECT_EQ(*b.HashCode(), *a.HashCode());
}

TEST(SnapshotDecode, PrintsLikeARecord) {
  const Auth a = Decode(R"({"PubKeys":{"1":{"N":77,"E":3},"2":null},"Sessions":{"s":{"OrgID":4,
      "GatewayEnforcedPerms":{"BasicInvalidationRequest":true}}},"OrgDomainsQG":{"4":{"a.com":1}},"Version":"v"})");
  // Keys print as pointers to a pair of modulus and exponent, a null key as <nil>, and the closing
  // false is the Quit flag.
  EXPECT_EQ(Sprintf("%v", a),
            "{map[1:&{77 3} 2:<nil>] map[s:{4 map[BasicInvalidationRequest:true]}] "
            "map[4:map[a.com:1]] v false}");
  EXPECT_EQ(Sprintf("%T", a), "ds.Auth");
}

// The DER integers of the key: two's complement, as short as possible.
TEST(SnapshotDigest, DERIntegersAreMinimalTwosComplement) {
  // The top bit of the first byte is the sign. 128 therefore needs a leading zero byte, as 80
  // alone means -128, and -129 takes two bytes, since ff7f is 65407 - 65536. The s suffix keeps
  // zero bytes that a plain C string would end at.
  struct Case {
    std::string n;
    std::string content;
  } cases[] = {
      {"0", "\x00"s}, {"127", "\x7f"}, {"128", "\x00\x80"s}, {"-1", "\xff"}, {"-128", "\x80"}, {"-129", "\xff\x7f"},
  };
  for (const auto& c : cases) {
    auto der = RSAPublicKey::Make(c.n, 65537)->MarshalPKIX();
    ASSERT_TRUE(der.has_value());
    // SEQUENCE { AlgorithmIdentifier, BIT STRING { 0, SEQUENCE { INTEGER n, INTEGER e } } }
    const std::string rsa = "\x02"s + char(c.content.size()) + c.content + "\x02\x03\x01\x00\x01"s;
    // The leading zero is the BIT STRING's count of unused bits. Writing each length as one char
    // works because lengths stay below 128: with two content bytes rsa has 9 bytes, bits 12 and
    // body 29.
    const std::string bits = "\x00\x30"s + char(rsa.size()) + rsa;
    const std::string body =
        "\x30\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01\x05\x00"s + "\x03" + char(bits.size()) + bits;
    EXPECT_EQ(
        Hex({reinterpret_cast<const std::uint8_t*>(der->data()), der->size()}),
        Hex({reinterpret_cast<const std::uint8_t*>(("\x30"s + char(body.size()) + body).data()), body.size() + 2}))
        << c.n;
  }
}

TEST(SnapshotDigest, CanonicalRecordIsExact) {
  Auth empty;
  // Empty maps are written as empty arrays, so the record has the same members whatever the
  // snapshot holds.
  EXPECT_EQ(*empty.CanonicalJSON(), R"({"PubKeys":[],"Sessions":[],"OrgDomainsQG":[],"Version":"","Quit":false})");
  EXPECT_EQ(*empty.HashCode(), Sha256HexOf(*empty.CanonicalJSON()));
  EXPECT_EQ(empty.HashCode()->size(), 64u);

  // The input is out of order on purpose. Ids sort as numbers, so 2 comes before 10, and session
  // names sort by byte, so "B" comes before "a". A domain and its number are joined before
  // sorting, which puts "a.co2" ahead of "a.com12" because '2' is below 'm'.
  const Auth a = Decode(R"({"PubKeys":{"10":)" + KeyJSON(Key2048()) + R"(,"2":null},
      "Sessions":{"b":{"OrgID":3,"GatewayEnforcedPerms":{"Z":true,"A":false}},"a":{},"B":{"OrgID":0}},
      "OrgDomainsQG":{"9":{"z.com":1,"a.com":12,"a.co":2},"4":{}},"Version":"7.6.<0>","Quit":true})");
  // The expected key bytes come from OpenSSL's own encoder, so the record is not checked against
  // the code that produced it.
  const std::string der64 = EncodeStdBase64(OpenSSLPublicDER(Key2048().pkey));
  EXPECT_EQ(*a.CanonicalJSON(),
            R"({"PubKeys":[{"ID":2,"Key":""},{"ID":10,"Key":")" + der64 +
                R"("}],)"
                R"("Sessions":[{"ID":"B","Config":{"OrgID":0,"Perms":[]}},{"ID":"a","Config":{"OrgID":0,"Perms":[]}},)"
                R"({"ID":"b","Config":{"OrgID":3,"Perms":[{"Name":"A","Allow":false},{"Name":"Z","Allow":true}]}}],)"
                R"("OrgDomainsQG":[{"ID":4,"DomainsQG":[]},{"ID":9,"DomainsQG":["a.co2","a.com12","z.com1"]}],)"
                R"("Version":"7.6.\u003c0\u003e","Quit":true})");
  EXPECT_EQ(*a.HashCode(), Sha256HexOf(*a.CanonicalJSON()));
}

TEST(SnapshotDigest, IndependentOfMemberOrderButNotOfContent) {
  const std::string k1 = KeyJSON(Key2048()), k2 = KeyJSON(OtherKey2048());
  const Auth a = Decode(R"({"Version":"1","PubKeys":{"1":)" + k1 + R"(,"2":)" + k2 + R"(},
      "Sessions":{"x":{"OrgID":1,"GatewayEnforcedPerms":{"p":true,"q":false}},"y":{"OrgID":2}},
      "OrgDomainsQG":{"1":{"a.com":1,"b.com":2},"2":{"c.com":3}}})");
  // Holds the same content as a, with the order changed at every level and one member name in
  // lower case.
  const Auth b = Decode(R"({"OrgDomainsQG":{"2":{"c.com":3},"1":{"b.com":2,"a.com":1}},
      "Sessions":{"y":{"OrgID":2},"x":{"GatewayEnforcedPerms":{"q":false,"p":true},"OrgID":1}},
      "pubkeys":{"2":)" +
                        k2 + R"(,"1":)" + k1 + R"(},"Version":"1"})");
  EXPECT_EQ(*a.HashCode(), *b.HashCode());

  // Every edit starts from a fresh copy, made by writing a out and decoding it again, so the
  // changes do not add up and a itself stays as it was.
  auto changed = [&](auto edit) {
    Auth c = Decode(json::Marshal(a));
    edit(c);
    return *c.HashCode();
  };
  const std::string base = *a.HashCode();
  EXPECT_NE(changed([](Auth& c) { c.version = "2"; }), base);
  EXPECT_NE(changed([](Auth& c) { c.quit = true; }), base);
  EXPECT_NE(changed([](Auth& c) { c.sessions.erase("y"); }), base);
  EXPECT_NE(changed([](Auth& c) { c.sessions["x"].gatewayEnforcedPerms["q"] = true; }), base);
  EXPECT_NE(changed([](Auth& c) { c.sessions["x"].orgId = 9; }), base);
  EXPECT_NE(changed([](Auth& c) { c.orgDomainsQg[2]["c.com"] = 4; }), base);
  // The ids and the number of keys stay the same here, so the digest has to depend on the key
  // material itself.
  EXPECT_NE(changed([](Auth& c) { c.pubKeys[1] = c.pubKeys[2]; }), base);
  // A null key is recorded as an entry with an empty Key, so adding one changes the digest
  // although it can verify nothing.
  EXPECT_NE(changed([](Auth& c) { c.pubKeys[3] = nullptr; }), base);
}

// A key object without a modulus has nothing to encode, and the digest fails with the key's id
// instead of skipping it. A null key differs: it is recorded as an empty string and hashes without
// error.
TEST(SnapshotDigest, KeyWithoutDERFormIsAnError) {
  const Auth a = Decode(R"({"PubKeys":{"3":{"E":65537}}})");
  auto h = a.HashCode();
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error().Message(), "failed to marshal pubkey 3: asn1: structure error: empty integer");
}

// White space goes first and then a single trailing dot, so "example.com.." keeps one dot.
// Trimming covers Unicode spaces such as U+00A0, U+3000 and U+2029. Lower-casing works on
// characters beyond ASCII too, with U+0130 becoming a plain i, and an invalid byte turns into
// U+FFFD.
TEST(Domains, NormalizeFQDN) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Example.COM", "example.com"},
      {"  shop.Example.com. \t\n", "shop.example.com"},
      {"example.com..", "example.com."},
      {".", ""},
      {"", ""},
      {"\u00a0\u3000\u00c9XAMPLE.\u0130T\u2029", "\u00e9xample.it"},
      {"a\u200bb.com", "a\u200bb.com"},  // zero width space is not white space
      {"BAD\xff.com", "bad\ufffd.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeFQDN(c.in), c.want) << c.in;
}

TEST(Domains, NormalizeOrgDomainsQGRewritesKeysOnly) {
  // Org 6 has no domains and must keep its empty entry, and the numbers stay with their names
  // after the rewrite.
  OrgDomainsQGMap orgs{{5, {{" Shop.Example.COM.", 1}, {"b.com", 2}}}, {6, {}}};
  normalizeOrgDomainsQG(orgs);
  EXPECT_EQ(orgs, (OrgDomainsQGMap{{5, {{"shop.example.com", 1}, {"b.com", 2}}}, {6, {}}}));
}

}  // namespace
}  // namespace apigw::auth::testing
