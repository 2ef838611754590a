// Resolving options: sources and precedence, required values, validators,
// set hooks, the generated configuration file and the settings report.
#include <gtest/gtest.h>

#include "args/apigw_options.hpp"
#include "parse_fixture.hpp"

namespace apigw::args {
namespace {

using namespace std::chrono_literals;
using testing::ParseRun;

// Used both as the -config value and as the key into the fixture's files; the two must be equal
// for the file to be found.
constexpr std::string_view kConfigPath = "/etc/apigw.ini";

// Builds all the sources for one option, http-host, and checks both the value that wins and the
// source reported for it.
TEST(Sources, PrecedenceIsArgumentEnvironmentGlobalComponentDefault) {
  struct Case {
    std::string_view name;
    // An absent optional leaves the source out entirely, while an empty string writes it with no
    // text. The "empty" rows show that both fall through to the next source.
    std::optional<std::string> arg, env, global, component;
    std::string_view value, from;
  };
  const Case cases[] = {
      {"all four", "a", "e", "g", "c", "a", "argument"}, {"no argument", {}, "e", "g", "c", "e", "environment"},
      {"file only", {}, {}, "g", "c", "g", "file"},      {"component section", {}, {}, {}, "c", "c", "file"},
      {"nothing", {}, {}, {}, {}, "0.0.0.0", "default"}, {"empty env", {}, "", "g", "c", "g", "file"},
      {"empty global", {}, {}, "", "c", "c", "file"},    {"empty everywhere", {}, "", "", "", "0.0.0.0", "default"},
  };
  for (const auto& c : cases) {
    ParseRun run;
    std::vector<std::string> args = {"-config", std::string(kConfigPath)};
    if (c.arg) args.push_back("-http-host=" + *c.arg);
    if (c.env) run.env["TOLMERE_CONTROLLER_HTTP_HOST"] = *c.env;
    std::string file = "[global]\n";
    // The odd capitals here and in the section name below are deliberate input: both must still
    // match http-host and api-gw.
    if (c.global) file += "HTTP-Host = " + *c.global + "\n";
    file += "[API-GW]\n";
    if (c.component) file += "http-host = " + *c.component + "\n";
    run.files[std::string(kConfigPath)] = file;
    auto r = run.Parse(args);
    // The streamed part is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
    EXPECT_EQ(run.Value("http-host"), c.value) << c.name;
    EXPECT_EQ(run.From("http-host"), c.from) << c.name;
  }
}

// The same bad text that ends the program with status 2 on the command line is accepted from the
// environment or the file. The option takes what the parser produced, not its default, and still
// reports the source that supplied the text.
TEST(Sources, UnparsableEnvironmentAndFileValuesBecomeTheParsersResult) {
  ParseRun run;
  run.env["TOLMERE_CONTROLLER_NATS_TIMEOUT"] = "10";
  run.env["TOLMERE_CONTROLLER_HTTP_PORT"] = "99999999999999999999";
  run.env["TOLMERE_CONTROLLER_TLS"] = "yes";
  run.files[std::string(kConfigPath)] = "[api-gw]\nmgmt-port = eighty\nnats-ping-interval = 3s\n";
  auto r = run.Parse({"-config=" + std::string(kConfigPath)});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_FALSE(r->exit);
  // "10" has no unit and yields zero, not the 10s default.
  EXPECT_EQ(run.Setting("nats-timeout").value, "0s");
  EXPECT_EQ(run.Setting("nats-timeout").from, "environment");
  // The number is too large, so it is clamped to the highest signed 64-bit value.
  EXPECT_EQ(run.Value("http-port"), "9223372036854775807");
  EXPECT_EQ(run.Value("tls"), "false");
  EXPECT_EQ(run.Setting("mgmt-port").value, "0");
  EXPECT_EQ(run.Setting("mgmt-port").from, "file");
  // A bad value spoils only its own option; the next line of the same file still applies.
  EXPECT_EQ(run.Value("nats-ping-interval"), "3s");
  EXPECT_EQ(run.err.str(), "");
}

TEST(Sources, ABadConfigurationFileIsIgnoredWhole) {
  ParseRun missing;
  ASSERT_TRUE(missing.Parse({"-config=/nowhere.ini"}));
  // Shows that the file was really asked for, so the defaults below come from a failed open and
  // not from an ignored flag.
  EXPECT_EQ(missing.opened, std::vector<std::string>{"/nowhere.ini"});
  EXPECT_EQ(missing.From("http-port"), "default");

  ParseRun broken;
  // The http-port line is valid and comes before the broken one, yet it is not applied either: one
  // line without a separator discards the whole file.
  broken.files["/broken.ini"] = "[api-gw]\nhttp-port = 9000\nno separator\n";
  ASSERT_TRUE(broken.Parse({"-config=/broken.ini"}));
  EXPECT_EQ(broken.Value("http-port"), "8002");
  EXPECT_EQ(broken.From("http-port"), "default");
}

// Both options do resolve from the environment and show up in the settings, but they have no
// effect from there: no file is opened, nothing is printed and the program carries on.
TEST(Sources, ConfigAndGenerateComeFromTheCommandLineOnly) {
  ParseRun run;
  run.env["TOLMERE_CONTROLLER_CONFIG"] = "/from-env.ini";
  run.env["TOLMERE_CONTROLLER_GENERATE_CONFIG"] = "true";
  run.files["/from-env.ini"] = "[api-gw]\nhttp-port = 9000\n";
  auto r = run.Parse({});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->exit);
  EXPECT_TRUE(run.opened.empty());
  EXPECT_EQ(run.out.str(), "");
  EXPECT_EQ(run.Setting("config").value, "/from-env.ini");
  EXPECT_EQ(run.Setting("config").from, "environment");
  EXPECT_EQ(run.Value("generate-config"), "true");
  EXPECT_EQ(run.Value("http-port"), "8002");
}

TEST(Required, EmptyTextWithANonEmptyDefaultIsMissing) {
  struct Case {
    std::vector<std::string> args;
    std::string_view error;  // empty: accepted
  };
  const Case cases[] = {
      {{"-http-host="}, "Missing parameter: http-host ()"},
      {{"-nats-server", ""}, "Missing parameter: nats-server ()"},
      {{"-log="}, "Missing parameter: log ()"},
      {{"-user=", "-http-host="}, "Missing parameter: user ()"},  // list order decides
      {{"-pprof="}, ""},
      {{"-trusted-proxy-cidrs="}, ""},
  };
  for (const auto& c : cases) {
    ParseRun run;
    auto r = run.Parse(c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.args[0];
    } else {
      // Here the result itself fails, so there is no exit status to look at, only the message.
      ASSERT_FALSE(r) << c.args[0];
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
}

TEST(Validators, LogLevelAndSyncInterval) {
  struct Case {
    std::vector<std::string> args;
    std::string_view error;
  };
  // Levels match in any case. The interval must be strictly positive, so 1ns is the smallest
  // accepted value. Messages print durations in canonical form, which turns -1m into -1m0s.
  const Case cases[] = {
      {{"-log=DEBUG"}, ""},
      {{"-log=Quiet"}, ""},
      {{"-log=loud"}, "\"loud\" is not a valid logging level (error,warning,info,debug,quiet)."},
      {{"-basic-invalidation-sync-interval=0s"}, "basic-invalidation-sync-interval must be greater than zero (0s)"},
      {{"-basic-invalidation-sync-interval=-1m"}, "basic-invalidation-sync-interval must be greater than zero (-1m0s)"},
      {{"-basic-invalidation-sync-interval=1ns"}, ""},
  };
  for (const auto& c : cases) {
    ParseRun run;
    auto r = run.Parse(c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.args[0] << ": " << r.error().Message();
    } else {
      ASSERT_FALSE(r) << c.args[0];
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
  // The log validator also checks a proposed value.
  Registry reg;
  // This registry was not parsed. The validator judges the value it is handed, so a change can be
  // checked before it is stored, and its message repeats the text as given, here in capitals.
  Arg* log = reg.Gateway().log;
  const Value loud = std::string("LOUD");
  EXPECT_EQ(log->validate(&loud).error().Message(),
            "\"LOUD\" is not a valid logging level (error,warning,info,debug,quiet).");
  const Value info = std::string("Info");
  EXPECT_TRUE(log->validate(&info));
}

TEST(SetHooks, ExternalAddressFollowsTheListenerWhileAtItsDefault) {
  struct Case {
    std::vector<std::string> args;
    std::string_view host, port;
  };
  // The hook compares values, not sources. An explicit -external-port=8080 therefore still gives
  // way to the listener's 9000, while 8081 is kept. With no arguments the external port ends up as
  // the listener's 8002.
  const Case cases[] = {
      {{}, "0.0.0.0", "8002"},
      {{"-external-port=8080", "-http-port=9000"}, "0.0.0.0", "9000"},
      {{"-external-port=8081", "-http-port=9000"}, "0.0.0.0", "8081"},
      {{"-http-host=10.1.1.1"}, "10.1.1.1", "8002"},
      {{"-external-host=0.0.0.0", "-http-host=10.1.1.1"}, "10.1.1.1", "8002"},
      {{"-external-host=gw.example", "-http-host=10.1.1.1"}, "gw.example", "8002"},
  };
  for (const auto& c : cases) {
    ParseRun run;
    ASSERT_TRUE(run.Parse(c.args));
    EXPECT_EQ(run.Value("external-host"), c.host);
    EXPECT_EQ(run.Value("external-port"), c.port);
  }
  ParseRun run;
  ASSERT_TRUE(run.Parse({"-http-port=9000"}));
  EXPECT_EQ(run.From("external-port"), "default");  // derived, source unchanged
  const Arg* port = run.reg->Gateway().externalPort;
  // The derived port is stored as the original value too, still marked as a default.
  EXPECT_EQ(WrittenForm(port->originalVal), "9000");
  EXPECT_EQ(port->originalFrom, FromDefault);
}

// Compared as a whole, so every space counts, including the one after "=" for empty values.
// Entries follow list order, not the name order of the help, and descriptions stay on one line
// without the environment note. It holds 31 of the 34 options, without config, generate-config and
// version.
constexpr std::string_view kDefaultConfig =
    "# Arguments that supports override via API will have highest precedence,\n"
    "# then arguments given to the binary followed by environment variables and last from the configuration file.\n"
    "[api-gw]\n"
    "# NATS token for authentication.\nnats-token = \n\n"
    "# Use own CA certificate for NATS TLS connection.\nnats-ca = \n\n"
    "# NATS client TLS certificate.\nnats-client-cert = \n\n"
    "# NATS client TLS key.\nnats-client-key = \n\n"
    "# NATS insecure TLS (Not for production).\nnats-insecure-tls = false\n\n"
    "# Time between pings towards NATS servers to identify connection problems.\nnats-ping-interval = 2s\n\n"
    "# Number of missed pings before reconnecting to NATS servers.\nnats-ping-outs = 2\n\n"
    "# host:port to the NATS server (user:pass@host:port).\nnats-server = localhost:4222\n\n"
    "# Timeout for sending messages over NATS.\nnats-timeout = 10s\n\n"
    "# Max time between each NATS connection retry.\nnats-reconnect-time = 5s\n\n"
    "# User to run as.\nuser = tolmere-controller\n\n"
    "# Group to run as.\ngroup = tolmere-controller\n\n"
    "# Loglevel, Valid: debug, info, warning, error, quiet.\nlog = warning\n\n"
    "# Add timestamp to logs.\nlog-timestamp = true\n\n"
    "# Enable pprof profiling endpoints in monitoring host.\nenable-pprof = false\n\n"
    "# Host:Port for running pprof debug (e.g. localhost:6060).\npprof = \n\n"
    "# Enable management interface.\nenable-mgmt = false\n\n"
    "# Management port to listen on.\nmgmt-port = 8092\n\n"
    "# Management host to listen on.\nmgmt-host = localhost\n\n"
    "# Use TLS for management endpoint.\nmgmt-tls = false\n\n"
    "# TLS public key for server.\ncert = server.crt\n\n"
    "# TLS private key for server.\nkey = server.key\n\n"
    "# HTTP Server IP/host.\nhttp-host = 0.0.0.0\n\n"
    "# HTTP Server port.\nhttp-port = 8002\n\n"
    "# External host for IDP callback requests back to this API. If not set, same as http-host.\n"
    "external-host = 0.0.0.0\n\n"
    "# External port for IDP callback requests back to this API. If not set, same as http-port.\n"
    "external-port = 8002\n\n"
    "# How often API-GW should synchronize basic invalidation data from kernos.\n"
    "basic-invalidation-sync-interval = 10s\n\n"
    "# Max HTTP request body size in bytes. Requests exceeding this limit are rejected with 413. Set to 0 to "
    "disable the limit (not recommended).\nmax-body-size = 104857600\n\n"
    "# Comma-separated list of trusted proxy CIDRs (e.g. 10.0.0.0/8,192.168.0.0/16). When a request arrives from "
    "an address in this list, the client IP is taken from X-Forwarded-For (skipping addresses that are themselves "
    "trusted proxies). Empty (default) makes X-Forwarded-For fully untrusted.\ntrusted-proxy-cidrs = \n\n"
    "# Use TLS for server.\ntls = false\n\n"
    "# Timeout for compilation of QRL. Increase for large QRL files.\ncompile-timeout = 1m0s\n\n";

// The file is written after the options are resolved, so external-port already shows the derived
// 8002.
TEST(GenerateConfig, PrintsTheResolvedValuesInListOrder) {
  ParseRun run;
  auto r = run.Parse({"-generate-config"});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->exit);
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(run.out.str(), kDefaultConfig);
}

TEST(GenerateConfig, LoadsBackToTheSameValues) {
  ParseRun first;
  first.env["TOLMERE_CONTROLLER_LOG"] = "debug";
  // Flags behind -generate-config still count, since printing waits until everything is resolved.
  // The values include a list with a comma and a space, and a duration that is rewritten as 1m30s.
  ASSERT_TRUE(first.Parse({"-generate-config", "-http-port=9000", "-nats-token=s3cret", "-nats-timeout=90s",
                           "-trusted-proxy-cidrs=10.0.0.0/8, 192.168.0.0/16", "-tls"}));
  const std::string generated = first.out.str();
  // The derived port is written out as an ordinary value, so the second run reads 9000 from the
  // file.
  EXPECT_NE(generated.find("\nexternal-port = 9000\n"), std::string::npos);

  ParseRun second;
  second.files["/generated.ini"] = generated;
  ASSERT_TRUE(second.Parse({"-config=/generated.ini"}));
  const FlagSettings before = first.reg->GetFlagSettings("api-gw");
  const FlagSettings after = second.reg->GetFlagSettings("api-gw");
  ASSERT_EQ(after.size(), 34u);
  for (const auto& [name, setting] : after) {
    const Arg* arg = second.reg->Find("api-gw", name);
    if (arg->skip) continue;  // config, generate-config and version are not in the file
    EXPECT_EQ(setting.value, before.at(name).value) << name;
    // An option written with no text counts as absent when the file is read, so its source stays
    // "default". The raw value decides this, because the report would show [hidden] for an empty
    // token.
    EXPECT_EQ(setting.from, WrittenForm(arg->getVal()).empty() ? "default" : "file") << name;
  }
  // The loop cannot prove that the token survived, because both reports mask it. The option's own
  // text can.
  EXPECT_EQ(second.reg->Gateway().natsToken->String(), "s3cret");
}

// The token is masked even when it is unset, so the report does not reveal whether one exists. In
// a server list only the password is replaced; user, hosts and ports stay readable.
TEST(Settings, ReportsEveryOptionWithHiddenAndMaskedValues) {
  ParseRun run;
  run.env["TOLMERE_CONTROLLER_NATS_SERVER"] = "nats://alice:pw@h1:4222,h2:4222";
  ASSERT_TRUE(run.Parse({"-http-port=9000"}));
  const FlagSettings settings = run.reg->GetFlagSettings("api-gw");
  EXPECT_EQ(settings.size(), 34u);
  EXPECT_EQ(settings.at("nats-token").value, "[hidden]");
  EXPECT_EQ(settings.at("nats-token").from, "default");
  EXPECT_EQ(settings.at("nats-server").value, "nats://alice:[hidden]@h1:4222,h2:4222");
  EXPECT_EQ(settings.at("nats-server").from, "environment");
  EXPECT_EQ(settings.at("http-port").value, "9000");
  EXPECT_EQ(settings.at("http-port").from, "argument");
  EXPECT_EQ(settings.at("compile-timeout").value, "1m0s");

  Arg* log = run.reg->Gateway().log;
  {
    // The option's fields are changed under its own mutex, and the inner scope releases it before
    // the report reads the option again.
    std::unique_lock lock(log->mutex);
    log->from = FromConfigSet;
    log->configSetId = 7;
  }
  EXPECT_EQ(run.From("log"), "configset(7)");

  ParseRun token;
  ASSERT_TRUE(token.Parse({"-nats-token=abc"}));
  EXPECT_EQ(token.Value("nats-token"), "[hidden]");
  // An unknown component gives an empty report rather than an error.
  EXPECT_TRUE(token.reg->GetFlagSettings("no-such-component").empty());
}

// The maps are keyed by component and option joined with an underscore, so each component can have
// its own default for the same option.
TEST(Registry, ComponentDefaultOverrideLeavesTheGatewaysDefaultAlone) {
  Registry reg;
  EXPECT_EQ(reg.DefaultValues().at("ui-server_http-port"), "8080");
  EXPECT_EQ(reg.DefaultValues().at("api-gw_http-port"), "8002");
  EXPECT_EQ(reg.Descriptions().at("api-gw_compile-timeout"),
            "Timeout for compilation of QRL. Increase for large QRL files.");
  EXPECT_TRUE(reg.OverridableOptions().at("api-gw_log"));
  EXPECT_FALSE(reg.OverridableOptions().at("api-gw_http-port"));
  // The gateway and ui-server share one Arg object, while router has its own. A change to the
  // shared object shows up in both components, so the 8080 default must not be written into it.
  EXPECT_EQ(reg.Find("ui-server", "http-port"), reg.Gateway().httpPort);
  EXPECT_NE(reg.Find("router", "http-port"), reg.Gateway().httpPort);
  EXPECT_EQ(reg.List("api-gw").size(), 34u);
  EXPECT_TRUE(reg.List("nope").empty());

  ParseRun ui;
  ASSERT_TRUE(ui.Parse("ui-server", {}));
  EXPECT_EQ(ui.Value("http-port", "ui-server"), "8080");
  // Even after a ui-server run resolved the port to 8080, the shared option still holds the
  // gateway's default.
  EXPECT_EQ(std::get<std::int64_t>(ui.reg->Gateway().httpPort->defaultValue), 8002);

  ParseRun unknown;
  auto r = unknown.Parse("nope", {});
  // An unknown component has no options, and parsing it without arguments succeeds.
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->exit);
}

// The getters read one registry shared by the whole process, so the test resets it before and
// after to keep its values apart from those of other tests.
TEST(Getters, ReadTheProcessRegistry) {
  ResetOptions();
  ParseInput in;
  // The first element is the program name, as in argv.
  in.args = {"apigw", "-max-body-size=0x10", "-nats-ping-outs=5", "-mgmt-tls", "-log=info"};
  in.getenv = [](const std::string& name) {
    // Every other variable reads as empty, which counts as unset, so the real environment cannot
    // affect the result.
    return name == "TOLMERE_CONTROLLER_NATS_SERVER" ? std::string("nats://n1:4222") : std::string();
  };
  auto r = ParseFlags("api-gw", in);
  ASSERT_TRUE(r);
  EXPECT_EQ(GetAPIGWMaxBodySize(), 16);
  EXPECT_EQ(GetNatsPingOuts(), 5);
  EXPECT_TRUE(GetMgmtTLS());
  EXPECT_FALSE(GetTLS());
  EXPECT_EQ(GetLog(), "info");
  EXPECT_EQ(GetNatsServer(), "nats://n1:4222");
  EXPECT_EQ(GetCompileTimeout(), 1min);
  EXPECT_EQ(GetBasicInvalidationSyncInterval(), 10s);
  EXPECT_EQ(GetAPIGWExternalPort(), 8002);
  EXPECT_EQ(GetHTTPHost(), "0.0.0.0");
  EXPECT_TRUE(GetLogTimestamp());
  EXPECT_FALSE(GetVersion());
  EXPECT_EQ(GetFlagSettings("api-gw").at("nats-ping-outs").from, "argument");

  ResetOptions();  // a fresh registry has no values yet
  // Zero, not the 104857600 default: defaults become values only when the flags are parsed.
  EXPECT_EQ(GetAPIGWMaxBodySize(), 0);
}

}  // namespace
}  // namespace apigw::args
