// The command line: syntax, errors with exit status 2, help output, legacy flags.
#include <gtest/gtest.h>

#include "parse_fixture.hpp"

namespace apigw::args {
namespace {

using testing::ParseRun;

// Text with no newline comes back whole, because find() then yields npos and substr() takes
// everything up to the end.
std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// Each row gets a fresh ParseRun, so no value leaks between rows. The rows that expect 8002 rely
// on the http-port default: seeing it instead of 1 proves that parsing stopped before
// "-http-port=1" was reached.
TEST(CommandLine, FollowsThePlatformSyntax) {
  struct Case {
    std::vector<std::string> args;
    std::string_view option;
    std::string_view value;
  };
  // Expected values are the canonical text, not the input: 0x10 reads back as 16 and 1h30m as
  // 1h30m0s. A boolean takes a value only after "=", so "-tls false" turns TLS on and leaves
  // "false" as a plain argument.
  const Case cases[] = {
      {{"-http-port=9000"}, "http-port", "9000"},
      {{"--http-port", "9000"}, "http-port", "9000"},
      {{"-http-port=1", "-http-port=2"}, "http-port", "2"},  // last one wins
      {{"-http-port", "0x10"}, "http-port", "16"},
      {{"-tls"}, "tls", "true"},
      {{"-tls=false"}, "tls", "false"},
      {{"-tls", "false", "-http-port=1"}, "http-port", "8002"},  // "false" is not a flag: parsing stops there
      {{"-tls", "false"}, "tls", "true"},
      {{"-", "-http-port=1"}, "http-port", "8002"},
      {{"--", "-http-port=1"}, "http-port", "8002"},
      {{"extra", "-http-port=1"}, "http-port", "8002"},
      {{"-http-host", "-x"}, "http-host", "-x"},  // a value may start with "-"
      {{"-nats-timeout=1h30m"}, "nats-timeout", "1h30m0s"},
      {{"-max-body-size=-1"}, "max-body-size", "-1"},
  };
  for (const auto& c : cases) {
    ParseRun run;
    auto r = run.Parse(c.args);
    // An ASSERT ends the whole test at the first bad row, which keeps the lines below from
    // dereferencing a result that holds no value.
    ASSERT_TRUE(r) << c.args[0];
    // Left-over plain arguments are not an error: the rows with "extra", "-" or "--" also let the
    // program carry on.
    EXPECT_FALSE(r->exit) << c.args[0];
    EXPECT_EQ(run.Value(c.option), c.value) << c.args[0];
  }
}

// A bad command line is not a failed result. Parse still returns a value, with exit set and status
// 2, and the explanation goes to the error stream. A failed result is what missing or invalid
// option values give.
TEST(CommandLine, ErrorsPrintTheMessageAndHelpAndExitWithStatus2) {
  struct Case {
    std::vector<std::string> args;
    std::string_view message;
  };
  // Twenty nines do not fit a 64-bit integer, so that row says "value out of range", while text
  // that is no number says "parse error". The duration 10 fails because it has no unit. In the
  // last row parsing ends at -nope, so -also-nope is not reported.
  const Case cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"-http-port=abc"}, "invalid value \"abc\" for flag -http-port: parse error"},
      {{"-http-port", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -http-port: value out of range"},
      {{"-nats-timeout=10"}, "invalid value \"10\" for flag -nats-timeout: parse error"},
      {{"-tls=maybe"}, "invalid boolean value \"maybe\" for -tls: parse error"},
      {{"-http-port"}, "flag needs an argument: -http-port"},
      {{"---http-port=1"}, "bad flag syntax: ---http-port=1"},
      {{"-=1"}, "bad flag syntax: -=1"},
      {{"-http-port=1", "-nope", "-also-nope"}, "flag provided but not defined: -nope"},
  };
  for (const auto& c : cases) {
    ParseRun run;
    auto r = run.Parse(c.args);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->exit);
    EXPECT_EQ(r->status, 2);
    const std::string err = run.err.str();
    EXPECT_EQ(FirstLine(err), c.message);
    // Skips the message line and expects the help to follow directly, beginning with the first
    // flag in name order.
    EXPECT_TRUE(err.substr(err.find('\n') + 1).starts_with("Usage of /usr/bin/apigw:\n  -basic-invalidation")) << err;
    EXPECT_EQ(run.out.str(), "");
  }
}

// Help ends parsing on the spot, so the unknown -nope behind it is not reported and the status
// stays 0. The text goes to the error stream here too.
TEST(CommandLine, HelpAloneExitsWithStatus0) {
  for (std::string_view flag : {"-h", "-help", "--help"}) {
    ParseRun run;
    auto r = run.Parse({std::string(flag), "-nope"});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->exit);
    EXPECT_EQ(r->status, 0);
    EXPECT_TRUE(run.err.str().starts_with("Usage of /usr/bin/apigw:\n")) << flag;
  }
}

// Captures the full help text once per test. A fatal failure in SetUp keeps the test body from
// running, so the tests need not check for missing text.
class HelpOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    ParseRun run;
    ASSERT_TRUE(run.Parse({"-h"}));
    help_ = run.err.str();
  }
  std::string help_;
};

// The names are cut out of the help text itself, so this covers what a user sees rather than the
// registry's own list.
TEST_F(HelpOutput, ListsEveryFlagInNameOrder) {
  std::vector<std::string> names;
  // A newline, two spaces and a dash mark the start of an entry. Description lines are indented by
  // four spaces and a tab, so a dash inside them does not match.
  for (std::size_t pos = help_.find("\n  -"); pos != std::string::npos; pos = help_.find("\n  -", pos + 1)) {
    const std::size_t start = pos + 4;
    // The name ends at a space when a type follows, as in "-mgmt-host string", or at the newline
    // for a boolean such as "-tls". The offset of 4 skips the newline, both spaces and the dash.
    names.push_back(help_.substr(start, help_.find_first_of(" \n", start) - start));
  }
  // Must stay an ASSERT: front() and back() below are undefined on an empty vector. Adding or
  // removing a gateway flag changes this number, and the same count appears in registry_test.cpp.
  ASSERT_EQ(names.size(), 34u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.front(), "basic-invalidation-sync-interval");
  EXPECT_EQ(names.back(), "version");
}

// The samples cover the forms an entry can take: string defaults are quoted, numbers and durations
// are bare, and a false boolean or an empty string shows no default. Each is searched for anywhere
// in the text, so their order here does not matter.
TEST_F(HelpOutput, WritesEntriesByteForByte) {
  // Each entry is the lines of one flag, joined.
  // NOLINTBEGIN(bugprone-suspicious-missing-comma)
  const std::string_view entries[] = {
      "  -compile-timeout duration\n"
      "    \t Timeout for compilation of QRL. Increase for large QRL files.\n"
      "    \t [ENV: TOLMERE_CONTROLLER_COMPILE_TIMEOUT] (default 1m0s)\n",
      "  -log-timestamp\n"
      "    \t Add timestamp to logs.\n"
      "    \t [ENV: TOLMERE_CONTROLLER_LOG_TIMESTAMP] (default true)\n",
      "  -tls\n"
      "    \t Use TLS for server.\n"
      "    \t [ENV: TOLMERE_CONTROLLER_TLS]\n",
      "  -mgmt-host string\n"
      "    \t Management host to listen on.\n"
      "    \t [ENV: TOLMERE_CONTROLLER_MGMT_HOST] (default \"localhost\")\n",
      "  -nats-token string\n"
      "    \t NATS token for authentication.\n"
      "    \t [ENV: TOLMERE_CONTROLLER_NATS_TOKEN]\n",
      "  -max-body-size int\n"
      "    \t Max HTTP request body size in bytes. Requests exceeding this limit are\n"
      "    \t rejected with 413. Set to 0 to disable the limit (not recommended).\n"
      "    \t [ENV: TOLMERE_CONTROLLER_MAX_BODY_SIZE] (default 104857600)\n",
      "  -trusted-proxy-cidrs string\n"
      "    \t Comma-separated list of trusted proxy CIDRs (e.g.\n"
      "    \t 10.0.0.0/8,192.168.0.0/16). When a request arrives from an address in\n"
      "    \t this list, the client IP is taken from X-Forwarded-For (skipping\n"
      "    \t addresses that are themselves trusted proxies). Empty (default) makes\n"
      "    \t X-Forwarded-For fully untrusted.\n"
      "    \t [ENV: TOLMERE_CONTROLLER_TRUSTED_PROXY_CIDRS]\n",
      "  -nats-ping-outs int\n"
      "    \t Number of missed pings before reconnecting to NATS servers.\n"
      "    \t [ENV: TOLMERE_CONTROLLER_NATS_PING_OUTS] (default 2)\n",
      "  -nats-server string\n"
      "    \t host:port to the NATS server (user:pass@host:port).\n"
      "    \t [ENV: TOLMERE_CONTROLLER_NATS_SERVER] (default \"localhost:4222\")\n",
  };
  // NOLINTEND(bugprone-suspicious-missing-comma)
  for (std::string_view e : entries) EXPECT_NE(help_.find(e), std::string::npos) << e;
}

TEST(HelpText, ReflowsAndAddsTheEnvironmentNote) {
  EXPECT_EQ(GetEnvName("compile-timeout"), "TOLMERE_CONTROLLER_COMPILE_TIMEOUT");
  // Runs of blanks and newlines collapse to one space, every line starts with a space, and the
  // note gets a line of its own.
  EXPECT_EQ(HelpText("  a   b\n c ", "X"), " a b c\n [ENV: X]");
  // Text that already carries an [ENV: ...] note keeps it, and the name passed in is ignored.
  EXPECT_EQ(HelpText("Set it. [ENV: Y]", "X"), " Set it. [ENV: Y]");
  const std::string longWord(74, 'w');
  // A word of 74 characters is over the limit by itself. It is not split but moved to the next
  // line, which leaves the first line empty.
  EXPECT_EQ(HelpText(longWord, "X"), "\n " + longWord + "\n [ENV: X]");
  // A word wraps when its length plus the line so far (leading space included) exceeds 73.
  const std::string line(72, 'a');
  // The leading space and 72 letters make 73, and "b" brings it to 74, so it wraps. With 71
  // letters the sum is exactly 73 and "b" stays on the line.
  EXPECT_EQ(HelpText(line + " b", "X"), " " + line + "\n b\n [ENV: X]");
  EXPECT_EQ(HelpText(line.substr(1) + " b", "X"), " " + line.substr(1) + " b\n [ENV: X]");
}

TEST(LegacyFlags, DeprecatedFlagsAreDroppedWithAWarning) {
  ParseRun run;
  // The "5" must be dropped together with -accounting. Left in place it would count as a plain
  // argument and end parsing before -http-port=9000. The warnings name the flag with one dash even
  // when it was given with two.
  ASSERT_TRUE(run.Parse({"-accounting", "5", "-http-port=9000", "--accounting-stats-keys=x", "-http-host", "h"}));
  EXPECT_EQ(run.out.str(),
            "WARNING: The flag \"-accounting\" has been DEPRECATED and is no longer used.\n"
            "WARNING: The flag \"-accounting-stats-keys\" has been DEPRECATED and is no longer used.\n");
  EXPECT_EQ(run.Value("http-port"), "9000");
  EXPECT_EQ(run.Value("http-host"), "h");

  // With a value after "=", the next argument stays: here it ends the flags.
  ParseRun alone;
  ASSERT_TRUE(alone.Parse({"-accounting=5", "7", "-http-port=9000"}));
  EXPECT_EQ(alone.Value("http-port"), "8002");
}

TEST(LegacyFlags, UiServerRenamesWithMergeAndInvert) {
  ParseRun run;
  // Covers each kind of legacy entry: plain rename, inverted boolean, two old names feeding one
  // option, and a dropped flag. -no-tls and -csrf are followed by another flag, so neither may
  // swallow it as its value.
  auto r = run.Parse("ui-server", {"-app-log-level", "debug", "-no-tls", "-csrf-trusted-origins=https://a",
                                   "-cors-allowed-origins", "https://b", "-csrf", "-api-timeout=30s"});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_FALSE(r->exit) << run.err.str();
  EXPECT_EQ(run.out.str(),
            "WARNING: The flag \"-app-log-level\" has been renamed to \"-log\", please update your configuration.\n"
            "WARNING: The flag \"-no-tls\" has been renamed to \"-secure-cookies\", please update your "
            "configuration.\n"
            "WARNING: The flag \"-csrf-trusted-origins\" has been renamed to \"-trusted-origins\", please update "
            "your configuration.\n"
            "WARNING: The flag \"-cors-allowed-origins\" has been renamed to \"-trusted-origins\", please update "
            "your configuration.\n"
            "WARNING: The flag \"-csrf\" has been DEPRECATED and is no longer used.\n"
            "WARNING: The flag \"-api-timeout\" has been renamed to \"-compile-timeout\", please update your "
            "configuration.\n");
  EXPECT_EQ(run.Setting("log", "ui-server").value, "debug");
  // A renamed flag still counts as given on the command line, so it keeps the precedence of an
  // argument.
  EXPECT_EQ(run.Setting("log", "ui-server").from, "argument");
  EXPECT_EQ(run.Value("secure-cookies", "ui-server"), "false");
  // Both old names map to trusted-origins, and their values are joined with a comma in command
  // line order instead of the last one winning.
  EXPECT_EQ(run.Value("trusted-origins", "ui-server"), "https://a,https://b");
  EXPECT_EQ(run.Value("compile-timeout", "ui-server"), "30s");
}

TEST(LegacyFlags, InvertedValuesAndDirectlyGivenReplacements) {
  struct Case {
    std::vector<std::string> args;
    std::string_view secureCookies;
  };
  // The value is read without regard to case and then inverted. "anything" does not count as true,
  // so the result is true. Unlike -tls, this flag does take the next argument as its value.
  const Case cases[] = {
      {{"-no-tls=TRUE"}, "false"},
      {{"-no-tls=false"}, "true"},
      {{"-no-tls", "anything"}, "true"},
  };
  for (const auto& c : cases) {
    ParseRun run;
    ASSERT_TRUE(run.Parse("ui-server", c.args));
    EXPECT_EQ(run.Value("secure-cookies", "ui-server"), c.secureCookies) << c.args[0];
  }

  ParseRun run;
  ASSERT_TRUE(run.Parse("ui-server", {"-app-log-level=debug", "-log=error"}));
  // Only the end of the output is compared, so warnings printed earlier are not pinned here.
  EXPECT_TRUE(run.out.str().ends_with("WARNING: \"-log\" was also given, the deprecated equivalent was ignored.\n"))
      << run.out.str();
  EXPECT_EQ(run.Value("log", "ui-server"), "error");

  // The gateway has no legacy table: a ui-server legacy flag is just unknown.
  ParseRun gw;
  auto r = gw.Parse({"-app-log-level=debug"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 2);
  EXPECT_EQ(FirstLine(gw.err.str()), "flag provided but not defined: -app-log-level");
}

TEST(LegacyFlags, UiServerLegacyEnvironmentVariables) {
  ParseRun run;
  run.env["TOLMERE_UI_SERVER_NO_TLS"] = "true";
  run.env["TOLMERE_UI_SERVER_APP_LOG_LEVEL"] = "info";
  run.env["TOLMERE_CONTROLLER_LOG"] = "";  // empty: the legacy variable applies
  ASSERT_TRUE(run.Parse("ui-server", {}));
  // The inversion applies to environment variables as well: NO_TLS=true becomes
  // secure-cookies=false.
  EXPECT_EQ(run.Setting("secure-cookies", "ui-server").value, "false");
  EXPECT_EQ(run.Setting("secure-cookies", "ui-server").from, "environment");
  EXPECT_EQ(run.Value("log", "ui-server"), "info");
  EXPECT_NE(run.out.str().find("WARNING: The environment variable \"TOLMERE_UI_SERVER_NO_TLS\" has been renamed to "
                               "\"TOLMERE_CONTROLLER_SECURE_COOKIES\", please update your configuration.\n"),
            std::string::npos)
      << run.out.str();

  ParseRun current;
  current.env["TOLMERE_UI_SERVER_APP_LOG_LEVEL"] = "info";
  current.env["TOLMERE_CONTROLLER_LOG"] = "error";
  ASSERT_TRUE(current.Parse("ui-server", {}));
  // A non-empty current variable wins, and the legacy one is then skipped without a warning,
  // unlike a legacy flag given next to its replacement.
  EXPECT_EQ(current.Value("log", "ui-server"), "error");
  EXPECT_EQ(current.out.str(), "");
}

}  // namespace
}  // namespace apigw::args
