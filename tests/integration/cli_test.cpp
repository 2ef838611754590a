// The binary's answers that need no NATS: version, help, generated
// configuration, and the exit statuses of option errors.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "integration/gateway_binary.hpp"
#include "integration/process.hpp"

namespace apigw::testing {
namespace {

// The cases run the real binary as a process of its own and judge it only by exit status, standard
// output and standard error.
ProcessResult RunGateway(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
  return RunProcess(GatewayBinary(), args, env);
}

TEST(Cli, VersionPrintsTwoLinesAndExitsWithoutNats) {
  // No NATS is reachable on this address; -version must not need it.
  const auto r = RunGateway({"-version", "-nats-server=127.0.0.1:1"});
  EXPECT_EQ(r.exitStatus, 0);
  // regex_match has to cover the whole of standard output, so a log line before or after the two
  // would fail the test. The revision must be exactly 40 lowercase hexadecimal digits.
  EXPECT_TRUE(std::regex_match(r.out, std::regex("Version:  7\\.6\\.0\nRevision: [0-9a-f]{40}\n"))) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(Cli, HelpGoesToStandardErrorWithStatusZero) {
  for (const char* flag : {"-h", "-help", "--help"}) {
    const auto r = RunGateway({flag});
    EXPECT_EQ(r.exitStatus, 0) << flag;
    EXPECT_EQ(r.out, "");
    // rfind with position 0 can match only at the start, which makes this a prefix test: 0 when
    // the usage line comes first, npos otherwise.
    EXPECT_EQ(r.err.rfind("Usage of " + GatewayBinary() + ":\n", 0), 0u) << r.err.substr(0, 200);
    EXPECT_NE(r.err.find("  -compile-timeout duration\n"
                         "    \t Timeout for compilation of QRL. Increase for large QRL files.\n"
                         "    \t [ENV: TOLMERE_CONTROLLER_COMPILE_TIMEOUT] (default 1m0s)\n"),
              std::string::npos);
    EXPECT_NE(r.err.find("  -tls\n    \t Use TLS for server.\n    \t [ENV: TOLMERE_CONTROLLER_TLS]\n"),
              std::string::npos);
  }
}

TEST(Cli, OptionErrorsEndWithTheirStatus) {
  // Status 2 stands for a command line that cannot be parsed, status 1 for options that parse but
  // whose value is refused, wherever it came from: the row without arguments fails on an
  // environment variable alone.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string firstErrLine;
  };
  const Case cases[] = {
      {{"-bogus"}, {}, 2, "flag provided but not defined: -bogus"},
      {{"-http-port=x"}, {}, 2, "invalid value \"x\" for flag -http-port: parse error"},
      {{"-tls=maybe"}, {}, 2, "invalid boolean value \"maybe\" for -tls: parse error"},
      {{"-nats-server"}, {}, 2, "flag needs an argument: -nats-server"},
      {{"---log=debug"}, {}, 2, "bad flag syntax: ---log=debug"},
      {{"-http-host="}, {}, 1, "Missing parameter: http-host ()"},
      {{},
       {{"TOLMERE_CONTROLLER_LOG", "loud"}},
       1,
       "\"loud\" is not a valid logging level (error,warning,info,debug,quiet)."},
      {{"-nats-reconnect-time=0s", "-nats-ping-interval=0s"}, {}, 1, "time between reconnects cannot be 0"},
      {{"-nats-timeout=0s"}, {}, 1, "connect timeout cannot be 0"},
  };
  for (const auto& c : cases) {
    const auto r = RunGateway(c.args, c.env);
    EXPECT_EQ(r.exitStatus, c.status) << c.firstErrLine;
    // Without a newline find gives npos and substr returns the whole text, so an unterminated
    // message is compared as well.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.firstErrLine);
    // Only parse errors must be followed by the usage text. The leading newline in the pattern
    // means it cannot be the first line.
    if (c.status == 2) {
      EXPECT_NE(r.err.find("\nUsage of "), std::string::npos);
    }
  }
}

TEST(Cli, GeneratedConfigurationLoadsBackToTheSameValues) {
  // The values come from three sources at once: flags, an environment variable and defaults.
  const auto first = RunGateway({"-generate-config", "-http-port=9000", "-log=DEBUG"},
                                {{"TOLMERE_CONTROLLER_NATS_SERVER", "nats://u:p@h:4222"}});
  ASSERT_EQ(first.exitStatus, 0) << first.err;
  EXPECT_EQ(first.out.rfind("# Arguments that supports override via API will have highest precedence,\n"
                            "# then arguments given to the binary followed by environment variables and "
                            "last from the configuration file.\n[api-gw]\n# NATS token for authentication.\n"
                            "nats-token = \n\n",
                            0),
            0u)
      << first.out.substr(0, 400);
  // The newlines on both sides pin a whole line, so neither a longer key ending in http-port nor a
  // value such as 90001 would match.
  EXPECT_NE(first.out.find("\nhttp-port = 9000\n"), std::string::npos);
  EXPECT_NE(first.out.find("\nexternal-port = 9000\n"), std::string::npos);  // derived from http-port
  EXPECT_NE(first.out.find("\nnats-server = nats://u:p@h:4222\n"), std::string::npos);
  EXPECT_NE(first.out.find("\nlog = DEBUG\n"), std::string::npos);
  std::size_t entries = 0;
  // Counts each " = " in the output, comment lines included, so an added or removed option changes
  // the expected number.
  for (std::size_t at = 0; (at = first.out.find(" = ", at)) != std::string::npos; ++at) ++entries;
  EXPECT_EQ(entries, 31u);

  const std::string path = ::testing::TempDir() + "apigw-generated.ini";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the second run reads it.
  std::ofstream(path) << first.out;
  const auto second = RunGateway({"-config=" + path, "-generate-config"});
  EXPECT_EQ(second.exitStatus, 0) << second.err;
  // The second run is given neither the flags nor the variable of the first, so port 9000, the
  // server address and DEBUG can only come from the file.
  EXPECT_EQ(second.out, first.out);
}

TEST(Cli, UnreadableConfigurationFileIsAWarningOnly) {
  const auto r = RunGateway({"-config=/nonexistent/apigw.ini", "-version"});
  EXPECT_EQ(r.exitStatus, 0);
  // The warning is expected on standard output, ahead of or after the version lines, hence
  // searches here and not the full match used for -version alone.
  EXPECT_NE(r.out.find("WARNING "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("open /nonexistent/apigw.ini: no such file or directory"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Version:  7.6.0\n"), std::string::npos);
}

}  // namespace
}  // namespace apigw::testing
