// Runs ParseFlags on a fresh registry with an injected command line,
// environment and files, capturing standard output and error.
#pragma once

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "args/registry.hpp"

namespace apigw::args::testing {

// Feeds flag parsing from memory: fill env and files, call Parse, then read the results through
// Setting, Value or From. The registry, the list of opened paths and both streams live as long as
// the object and are not cleared between calls, so use a new object for each command line.
struct ParseRun {
  std::unique_ptr<Registry> reg = std::make_unique<Registry>();
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> files;  // path -> content; others fail to open
  std::vector<std::string> opened;
  std::ostringstream out, err;

  Result<ParseOutcome> Parse(std::string_view component, std::vector<std::string> args) {
    ParseInput in;
    in.args = {"/usr/bin/apigw"};
    in.args.insert(in.args.end(), args.begin(), args.end());
    // An unset variable reads as an empty string, so the parser cannot tell it from one set to
    // empty.
    in.getenv = [this](const std::string& name) {
      auto it = env.find(name);
      return it == env.end() ? std::string() : it->second;
    };
    in.readFile = [this](const std::string& path) -> Result<std::string> {
      // Recorded before the lookup, so opened also lists paths that failed.
      opened.push_back(path);
      auto it = files.find(path);
      if (it == files.end()) return Fail("open " + path + ": no such file or directory");
      return it->second;
    };
    in.out = &out;
    in.err = &err;
    return reg->ParseFlags(component, in);
  }
  Result<ParseOutcome> Parse(std::vector<std::string> args) { return Parse("api-gw", std::move(args)); }

  FlagSetting Setting(std::string_view name, std::string_view component = "api-gw") const {
    auto settings = reg->GetFlagSettings(component);
    auto it = settings.find(name);
    // The marker lets a comparison on an unknown flag fail visibly instead of dereferencing end().
    return it == settings.end() ? FlagSetting{"<absent>", "<absent>"} : it->second;
  }
  std::string Value(std::string_view name, std::string_view component = "api-gw") const {
    return Setting(name, component).value;
  }
  std::string From(std::string_view name, std::string_view component = "api-gw") const {
    return Setting(name, component).from;
  }
};

}  // namespace apigw::args::testing
