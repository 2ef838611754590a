/*
 * Runs the text rules by name through ApplyRule and compares the verdicts with tables of good and
 * bad values. A row flows from an INSTANTIATE block into the one RuleTable body, which registers
 * the rules, insists that the rule name is known and then checks the verdict. The tables share no
 * state beyond the registered rules, so rows can run alone or in another order. Plain tests at the
 * end cover unknown names, repeated registration and TrimSpace, which is called directly.
 */
#include "ds/rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace apigw::ds {
namespace {

// One table row. passes is the verdict of a rule that exists; an unknown name can't be written as
// a row, because the test body fails on it.
struct Case {
  std::string rule;
  // A std::string rather than a C string, so that a row can hold a NUL byte, as the last cidr row
  // does.
  std::string value;
  bool passes;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// The quotes make a trailing space visible, as in "GET ".
void PrintTo(const Case& c, std::ostream* os) { *os << c.rule << " on \"" << c.value << "\""; }

// Empty fixture that the tables attach to. The first argument of an INSTANTIATE block becomes the
// prefix of its test names and must be unique for this fixture.
class RuleTable : public testing::TestWithParam<Case> {};

TEST_P(RuleTable, AcceptsOrRefuses) {
  // Runs again for each row, since a filter may select any single one. This relies on repeated
  // registration being harmless, which SetupTwiceIsHarmless checks.
  SetupCustomValidators();
  const Case& c = GetParam();
  const auto result = ApplyRule(c.rule, c.value);
  // ASSERT rather than EXPECT: it returns before the empty optional would be dereferenced below. A
  // misspelled rule name therefore fails instead of counting as a refusal.
  ASSERT_TRUE(result.has_value()) << "no rule " << c.rule;
  EXPECT_EQ(*result, c.passes);
}

// Takes the character first and the count second, the reverse of the std::string constructor.
// Swapped arguments would still compile, because char and integers convert to each other.
std::string Label(char c, std::size_t n) { return std::string(n, c); }

// Returns n commas and therefore n + 1 items: Commas(2) is "a,a,a".
std::string Commas(int n) {
  std::string s = "a";
  for (int i = 0; i < n; ++i) s += ",a";
  return s;
}

// Zero passes, even as "-0", so the rule means "not negative". The last row has 20 digits and
// exceeds the 64-bit range; it is refused, not clamped to the largest value.
INSTANTIATE_TEST_SUITE_P(Positive, RuleTable,
                         testing::Values(Case{"positive", "0", true}, Case{"positive", "17", true},
                                         Case{"positive", "+5", true}, Case{"positive", "-0", true},
                                         Case{"positive", "-1", false}, Case{"positive", "abc", false},
                                         Case{"positive", "1.5", false},
                                         Case{"positive", "99999999999999999999", false}));

// A single label is enough, but empty labels, a trailing dot and a dash at either end of a label
// are refused. The two longest names differ by one character: 3 * 63 + 61 plus 3 dots is 253 and
// passes, while 254 fails on total length alone, as its labels are all within 63.
INSTANTIATE_TEST_SUITE_P(
    Fqdn, RuleTable,
    testing::Values(
        Case{"fqdn", "localhost", true}, Case{"fqdn", "a.example.com", true},
        Case{"fqdn", "xn--bcher-kva.example", true}, Case{"fqdn", "a..b", false}, Case{"fqdn", ".example.com", false},
        Case{"fqdn", "example.com.", false}, Case{"fqdn", "-a.example.com", false},
        Case{"fqdn", "a-.example.com", false}, Case{"fqdn", Label('a', 63) + ".com", true},
        Case{"fqdn", Label('a', 64) + ".com", false}, Case{"fqdn", "*", false}, Case{"fqdn", "a_b.com", false},
        Case{"fqdn", "a b.com", false},
        // 4 labels of 63 and one of 1: exactly 253 characters, then one more
        Case{"fqdn", Label('a', 63) + "." + Label('b', 63) + "." + Label('c', 63) + "." + Label('d', 61), true},
        Case{"fqdn", Label('a', 63) + "." + Label('b', 63) + "." + Label('c', 63) + "." + Label('d', 62), false}));

// The star must be the whole first label and needs at least two labels after it, so "*.com" fails.
// The remainder is still checked for misplaced dashes, as "*.a-.com" shows. A label of 70 passes
// behind the star and fails without it.
INSTANTIATE_TEST_SUITE_P(
    FqdnOrWildcard, RuleTable,
    testing::Values(Case{"fqdn-or-wildcard", "*.example.com", true}, Case{"fqdn-or-wildcard", "example.com", true},
                    Case{"fqdn-or-wildcard", "*.com", false}, Case{"fqdn-or-wildcard", "*.*.example.com", false},
                    Case{"fqdn-or-wildcard", "a.*.example.com", false}, Case{"fqdn-or-wildcard", "*", false},
                    Case{"fqdn-or-wildcard", "*.", false}, Case{"fqdn-or-wildcard", "*.a-.com", false},
                    // no per-label limit after the wildcard
                    Case{"fqdn-or-wildcard", "*." + Label('a', 70) + ".com", true},
                    Case{"fqdn-or-wildcard", Label('a', 70) + ".com", false}));

// At least two characters and no leading dot. "a" is refused here but passes as a name, so the two
// rules can't be swapped.
INSTANTIATE_TEST_SUITE_P(Filename, RuleTable,
                         testing::Values(Case{"filename", "a", false}, Case{"filename", "ab", true},
                                         Case{"filename", "main.qrl", true}, Case{"filename", "a,b-c_d", true},
                                         Case{"filename", ".hidden", false}, Case{"filename", "a b", false},
                                         Case{"filename", "dir/file", false}));

// Letters are ASCII letters: the two bytes \xc3\xbc are one UTF-8 letter and are refused. Unlike a
// filename, a name may be one character long.
INSTANTIATE_TEST_SUITE_P(Name, RuleTable,
                         testing::Values(Case{"name", "a", true}, Case{"name", "a.b,c-d_e9", true},
                                         Case{"name", "a b", false}, Case{"name", "\xc3\xbc", false},
                                         Case{"name", "a/b", false}));

// A small v followed by any number of digits, including none. The row with "\n" catches a pattern
// whose end anchor would tolerate a final newline.
INSTANTIATE_TEST_SUITE_P(Version, RuleTable,
                         testing::Values(Case{"version", "v", true}, Case{"version", "v1", true},
                                         Case{"version", "v10", true}, Case{"version", "V1", false},
                                         Case{"version", "1", false}, Case{"version", "v1.0", false},
                                         Case{"version", "v1\n", false}));

// The time of day is optional, and so is the space before it, but a "T" separator is refused.
// Month 13 and hour 24 show that ranges are checked, not just digits.
INSTANTIATE_TEST_SUITE_P(Time, RuleTable,
                         testing::Values(Case{"time", "2024-01-31", true}, Case{"time", "2024-01-31 23:59:59", true},
                                         Case{"time", "2024-01-3123:59:59", true}, Case{"time", "2024-13-01", false},
                                         Case{"time", "2024-01-31T23:59:59", false},
                                         Case{"time", "2024-01-31 24:00:00", false}));

// Letter case doesn't matter, but the value isn't trimmed: "GET " fails, whereas location-type
// accepts " country ".
INSTANTIATE_TEST_SUITE_P(Method, RuleTable,
                         testing::Values(Case{"method", "GET", true}, Case{"method", "purge", true},
                                         Case{"method", "Ban", true}, Case{"method", "DELETE", true},
                                         Case{"method", "PATCH", false}, Case{"method", "GET ", false}));

// Dash and underscore are fine except in first place. A dot is refused although the name rule
// takes it.
INSTANTIATE_TEST_SUITE_P(TagName, RuleTable,
                         testing::Values(Case{"tag-name", "a", true}, Case{"tag-name", "edge-eu_1", true},
                                         Case{"tag-name", "-a", false}, Case{"tag-name", "_a", false},
                                         Case{"tag-name", "a.b", false}));

INSTANTIATE_TEST_SUITE_P(Cidr, RuleTable,
                         testing::Values(Case{"cidr", "10.0.0.0/8", true}, Case{"cidr", "10.1.2.3/8", true},
                                         Case{"cidr", "0.0.0.0/0", true}, Case{"cidr", "10.0.0.0/08", true},
                                         Case{"cidr", "10.0.0.0/32", true}, Case{"cidr", "10.0.0.0/33", false},
                                         Case{"cidr", "::1/128", true}, Case{"cidr", "::/0", true},
                                         Case{"cidr", "2001:db8::/129", false}, Case{"cidr", "::ffff:1.2.3.4/96", true},
                                         Case{"cidr", "10.0.0.0", false}, Case{"cidr", "10.0.0.0/", false},
                                         Case{"cidr", "10.0.0.0/+8", false}, Case{"cidr", "010.0.0.0/8", false},
                                         Case{"cidr", "256.0.0.0/8", false}, Case{"cidr", "fe80::1%eth0/64", false},
                                         Case{"cidr", "10.0.0.0/8/8", false}, Case{"cidr", "example.com/8", false},
                                         Case{"cidr", std::string("10.0.0.0\0/8", 11), false}));

// Spaces belong to the pattern and aren't trimmed. Lookahead and a repeat count of 1001 are
// refused along with plain syntax errors.
INSTANTIATE_TEST_SUITE_P(Regexp, RuleTable,
                         testing::Values(Case{"regexp", "^/img/.*\\.png$", true}, Case{"regexp", " (a|b) ", true},
                                         Case{"regexp", "\\pL\\d[[:alpha:]]", true}, Case{"regexp", "(?i)abc", true},
                                         Case{"regexp", "(a", false}, Case{"regexp", "a{1001}", false},
                                         Case{"regexp", "a(?=b)", false}));

// The list is split at commas before anything is compiled, so "(a,b)" becomes "(a" and "b)" and
// fails. Commas(199) gives 200 patterns, the most allowed, and Commas(200) gives 201. The whole
// text may have 4096 characters. An empty item, as in "a,,b", passes.
INSTANTIATE_TEST_SUITE_P(Regexps, RuleTable,
                         testing::Values(Case{"regexps", "^a, b$", true}, Case{"regexps", "a,,b", true},
                                         Case{"regexps", "(a,b)", false}, Case{"regexps", Commas(199), true},
                                         Case{"regexps", Commas(200), false},
                                         Case{"regexps", std::string(4096, 'a'), true},
                                         Case{"regexps", std::string(4097, 'a'), false}));

// Branch names and abbreviated hashes pass alike. Control characters are refused, including 0x7f,
// which lies above the printable range and is missed by a check for bytes below 0x20.
INSTANTIATE_TEST_SUITE_P(GitRef, RuleTable,
                         testing::Values(Case{"gitref", "main", true}, Case{"gitref", "feature/x-1", true},
                                         Case{"gitref", "a1b2c3d", true}, Case{"gitref", "-main", false},
                                         Case{"gitref", "a..b", false}, Case{"gitref", "a\tb", false},
                                         Case{"gitref", "a\x7f", false}));

// Components are compared whole: "..." and ".gitignore" pass, while ".." and ".git" fail in any
// position, also behind one or more leading slashes. An absolute path as such is accepted.
INSTANTIATE_TEST_SUITE_P(RepoPath, RuleTable,
                         testing::Values(Case{"repopath", "dir/sub/main.qrl", true},
                                         Case{"repopath", "/abs/path", true}, Case{"repopath", ".gitignore", true},
                                         Case{"repopath", "a/.../b", true}, Case{"repopath", "a/../b", false},
                                         Case{"repopath", "..", false}, Case{"repopath", "/.git", false},
                                         Case{"repopath", "a/.git/b", false}, Case{"repopath", "//..", false},
                                         Case{"repopath", "a\nb", false}));

// " country " passes, so case and outer spaces are ignored for a location type. "Unknown" must be
// refused, because numbers out of range in a record body reach the rule as that word.
INSTANTIATE_TEST_SUITE_P(Enumerations, RuleTable,
                         testing::Values(Case{"location-type", "City", true}, Case{"location-type", " country ", true},
                                         Case{"location-type", "Continent", true},
                                         Case{"location-type", "Unknown", false}, Case{"subdecision", "Healthy", true},
                                         Case{"subdecision", "N/A", true}, Case{"subdecision", "Leastutilized", true},
                                         Case{"subdecision", "Unknown", false}));

// Empty text passes and a leading zero doesn't. ValidateParams reads identifiers differently:
// there "007" is fine, while "+5" and an empty value are refused.
INSTANTIATE_TEST_SUITE_P(Int, RuleTable,
                         testing::Values(Case{"int", "", true}, Case{"int", "0", true}, Case{"int", "-12", true},
                                         Case{"int", "+3", true}, Case{"int", "012", false},
                                         Case{"int", "1.5", false}));

INSTANTIATE_TEST_SUITE_P(
    Url, RuleTable,
    testing::Values(Case{"url", "http://example.com", true}, Case{"url", "https://example.com:8443/p?q=1#f", true},
                    Case{"url", "example.com", true}, Case{"url", "localhost:8080", true},
                    Case{"url", "ftp://files.example.org/pub", true}, Case{"url", "http://[::1]:80/", true},
                    Case{"url", "http://user:pw@example.com/", true}, Case{"url", "http://10.0.0.1/acme", true},
                    Case{"url", "abcd", false}, Case{"url", "htt", false}, Case{"url", "http://.example.com", false},
                    Case{"url", ".example.com", false}, Case{"url", "http://exa mple.com", false},
                    Case{"url", "http://example.com/a b", false}, Case{"url", "gopher://example.com", false},
                    Case{"url", "http://example.com:123456", false}, Case{"url", "http://[zz::1]/", false},
                    Case{"url", "http://example.com/%zz", false}, Case{"url", "http://example.com/\x01", false},
                    Case{"url", "http://" + std::string(2075, 'a'), true},
                    Case{"url", "http://" + std::string(2076, 'a'), false}));

// An unknown name gives an empty optional, which is distinct from a refusal. Names are matched
// exactly, so a trailing space makes "fqdn " unknown.
TEST(Rules, UnknownNameIsNoRule) {
  EXPECT_FALSE(ApplyRule("required", "x").has_value());  // not a text rule
  EXPECT_FALSE(ApplyRule("fqdn ", "x").has_value());
}

TEST(Rules, SetupTwiceIsHarmless) {
  SetupCustomValidators();
  SetupCustomValidators();
  // Comparing the optional with true also proves that the rule is still there, since an empty
  // optional equals neither true nor false.
  EXPECT_EQ(ApplyRule("version", "v1"), true);
}

TEST(TrimSpace, TrimsUnicodeWhiteSpace) {
  // The space between a and b stays, as trimming works on the two ends only.
  EXPECT_EQ(TrimSpace(" \t\n a b \r\v\f"), "a b");
  EXPECT_EQ(TrimSpace("\xc2\xa0x\xe3\x80\x80"), "x");  // NBSP, ideographic space
  // U+200A in front and U+2028 behind, each three bytes in UTF-8, so trimming at the end has to
  // step back over whole characters.
  EXPECT_EQ(TrimSpace("\xe2\x80\x8ax\xe2\x80\xa8"), "x");
  EXPECT_EQ(TrimSpace("x\xc3\xa9"), "x\xc3\xa9");  // é is no space
  EXPECT_EQ(TrimSpace("\xff x"), "\xff x");        // an invalid byte stops trimming
  EXPECT_EQ(TrimSpace("   "), "");
}

}  // namespace
}  // namespace apigw::ds
