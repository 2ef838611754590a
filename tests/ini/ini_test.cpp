/*
 * Tests the INI reader from raw text to lookup, together with the Unicode lowering and trimming it
 * depends on. Parse or Load fills a Reader, and Get and GetItem then look up sections and items
 * without regard to case. Error texts are compared in full, so a change of wording or of letter
 * case in them fails here. The parsing tests work on strings in memory; only the IniLoad fixture
 * touches the file system, to check how system errors are reported.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "ini/reader.hpp"
#include "ini/unicode.hpp"

namespace apigw::ini {
namespace {

// Turns success into "<ok>", so accepted and rejected input can go through the same string
// comparison.
std::string ParseError(std::string_view content) {
  Reader r;
  auto res = r.Parse(content);
  return res ? std::string("<ok>") : res.error().Message();
}

// A failed lookup comes back as its message in angle brackets, which keeps a missing item apart
// from one whose value is empty.
std::string Value(const Reader& r, std::string_view section, std::string_view key) {
  auto item = r.GetItem(section, key);
  return item ? (*item)->value : "<" + item.error().Message() + ">";
}

TEST(IniParse, RejectsMalformedFilesWithTheirMessages) {
  struct Case {
    std::string_view content;
    std::string_view error;
  };
  // Items before the first header belong to an implied global section, so a later "[global]" is a
  // duplicate once such an item exists. Names are compared and reported in lower case: "[A]" with
  // k and K fails as item k in section [a]. A line such as "[a] x" is no header and is read as an
  // item.
  const Case cases[] = {
      {"[api-gw]\n[API-GW]\n", "Duplicate section names not allowed: [api-gw]"},
      {"key = 1\n[global]\n", "Duplicate section names not allowed: [global]"},
      {"[-x]\n", "Invalid section name [-x]. Only alphanumerics are allowed"},
      {"[x-]\n", "Invalid section name [x-]. Only alphanumerics are allowed"},
      {"[]\n", "Invalid section name []. Only alphanumerics are allowed"},
      {"[a b]\n", "Invalid section name [a b]. Only alphanumerics are allowed"},
      {"[\xC3\x84pfel]\n", "Invalid section name [\xC3\xA4pfel]. Only alphanumerics are allowed"},
      {"[a] x\n", "No valid key-value separator found here: [a] x"},
      {"[a]\n  just words  \n", "No valid key-value separator found here: just words"},
      {"[a]\nHTTP-Port = 1\nhttp-port = 2\n", "Duplicate item http-port in section [a]"},
      {"[A]\nk=1\nK=2\n", "Duplicate item k in section [a]"},
      // A byte-order mark is not white space: the header becomes an item line.
      {"\xEF\xBB\xBF[api-gw]\nk=v\n", "No valid key-value separator found here: \xEF\xBB\xBF[api-gw]"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseError(c.content), c.error) << c.content;
}

TEST(IniParse, AcceptsSectionNamesOfTheAllowedShape) {
  // Dots, dashes and underscores are allowed inside a name but, as the rejected "[-x]" and "[x-]"
  // show, a dash may not begin or end it. A single letter or digit is enough.
  for (std::string_view name : {"global", "my.section-1", "a_b", "x", "API-GW", "9"}) {
    EXPECT_EQ(ParseError("[" + std::string(name) + "]\nk=v\n"), "<ok>") << name;
  }
  EXPECT_EQ(ParseError("[global]\nk=v\n"), "<ok>");  // a file may open with the explicit global header
}

TEST(IniParse, KeepsValuesAsWrittenApartFromTrimming) {
  Reader r;
  // The input mixes LF and CRLF line ends, and pads one key and its value with the Unicode spaces
  // U+00A0, U+2003 and U+3000. All of that must be trimmed, while quotes and an inner "#" stay in
  // the value.
  ASSERT_TRUE(
      r.Parse("top = level\n"
              "# comment = no\n"
              "; another = no\n"
              "[API-GW]\r\n"
              "  HTTP-Port   =  8002  \r\n"
              "quoted = \"a b\"\n"
              "hash = a # b\n"
              "empty =\n"
              "eq = a=b=c\n"
              " = nameless\n"
              "\xC2\xA0spaced\xC2\xA0=\xE2\x80\x83v\xE3\x80\x80\n"
              "[other]\n"
              "http-port = 1\n"
              "\xC3\x84PFEL = 2\n"));
  EXPECT_EQ(Value(r, "global", "top"), "level");
  EXPECT_EQ(Value(r, "api-gw", "http-port"), "8002");
  EXPECT_EQ(Value(r, "Api-Gw", "HTTP-PORT"), "8002");
  EXPECT_EQ(Value(r, "api-gw", "quoted"), "\"a b\"");
  EXPECT_EQ(Value(r, "api-gw", "hash"), "a # b");
  EXPECT_EQ(Value(r, "api-gw", "empty"), "");
  // Only the first equals sign separates key from value; the rest belong to the value.
  EXPECT_EQ(Value(r, "api-gw", "eq"), "a=b=c");
  // A line with nothing before the equals sign is kept under the empty key.
  EXPECT_EQ(Value(r, "api-gw", ""), "nameless");
  EXPECT_EQ(Value(r, "api-gw", "spaced"), "v");
  EXPECT_EQ(Value(r, "other", "http-port"), "1");
  EXPECT_EQ(Value(r, "other", "\xC3\xA4pfel"), "2");
  // Both comment lines contain an equals sign, so they would be found under these keys if they
  // were read as items.
  EXPECT_EQ(Value(r, "global", "# comment"), "<Item # comment not found in section global>");
  EXPECT_EQ(Value(r, "global", "; another"), "<Item ; another not found in section global>");

  auto section = r.Get("api-gw");
  ASSERT_TRUE(section);
  // Lookup keys are lower case, but the name fields keep the spelling used in the file.
  EXPECT_EQ((*section)->name, "API-GW");
  EXPECT_EQ((*section)->content.at("http-port").name, "HTTP-Port");
  EXPECT_EQ((*r.Get("GLOBAL"))->name, "global");
}

TEST(IniParse, ReportsMissingSectionsAndItemsInLowerCase) {
  Reader r;
  ASSERT_TRUE(r.Parse("[Api-Gw]\nk=v\n"));
  EXPECT_EQ(r.Get("Nope").error().Message(), "Section nope not found");
  EXPECT_EQ(r.GetItem("NOPE", "k").error().Message(), "Section nope not found");
  EXPECT_EQ(r.GetItem("API-GW", "MISSING").error().Message(), "Item missing not found in section api-gw");
}

TEST(IniParse, KeepsWhatWasReadBeforeTheFirstFault) {
  Reader r;
  // Parsing stops at "broken" without undoing anything: section b was already added by its header,
  // and c is never reached. A Reader whose Parse failed can therefore hold part of a file, and
  // only the result tells.
  auto res = r.Parse("[a]\nk=1\n[b]\nbroken\n[c]\nk=3\n");
  ASSERT_FALSE(res);
  EXPECT_EQ(Value(r, "a", "k"), "1");
  EXPECT_TRUE(r.Get("b"));
  EXPECT_FALSE(r.Get("c"));
}

TEST(IniUnicode, LowersAndTrimsUnicodeText) {
  EXPECT_EQ(ToLower("ABC-\xC3\x84\xC3\x96\xC3\x9C-\xCE\xA3-\xD0\x96"),
            "abc-\xC3\xA4\xC3\xB6\xC3\xBC-\xCF\x83-\xD0\xB6");
  EXPECT_EQ(ToLower("\xC4\x80\xC4\x81"), "\xC4\x81\xC4\x81");  // alternating block: U+0100 -> U+0101
  // Lowering can change the length in bytes: here two bytes become one, and in the next line one
  // invalid byte becomes three.
  EXPECT_EQ(ToLower("\xC4\xB0"), "i");                         // U+0130 has a one-to-one lower case
  EXPECT_EQ(ToLower("A\xFFZ"), "a\xEF\xBF\xBDz");              // an invalid byte becomes U+FFFD
  EXPECT_EQ(TrimSpace("\xC2\xA0\t x \xE3\x80\x80\r"), "x");
  EXPECT_EQ(TrimSpace("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");
}

// Gives each test its own new directory, removed again afterwards, so files left by one test
// cannot affect another.
class IniLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/ini_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string dir_;
};

TEST_F(IniLoad, ReadsAFileAndReportsSystemErrors) {
  const std::string path = dir_ + "/apigw.ini";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Load opens it.
  std::ofstream(path) << "[api-gw]\nhttp-port = 9000\n";
  Reader r;
  ASSERT_TRUE(r.Load(path));
  EXPECT_EQ(Value(r, "api-gw", "http-port"), "9000");

  EXPECT_EQ(Reader().Load(dir_ + "/missing.ini").error().Message(),
            "open " + dir_ + "/missing.ini: no such file or directory");
  // A directory can be opened for reading and fails only at the read, hence "read" rather than
  // "open" in the message.
  EXPECT_EQ(Reader().Load(dir_).error().Message(), "read " + dir_ + ": is a directory");
  // Root is not held back by permission bits, so the open would succeed and the check is left out
  // for it.
  if (::geteuid() != 0) {
    ::chmod(path.c_str(), 0);
    EXPECT_EQ(Reader().Load(path).error().Message(), "open " + path + ": permission denied");
  }
}

}  // namespace
}  // namespace apigw::ini
