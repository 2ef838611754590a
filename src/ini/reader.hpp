// The configuration file reader: a strict INI text of "[section]" headers and
// "key = value" lines. Section names and keys match without regard to case;
// values are kept as written, trimmed. Duplicate sections or keys, lines
// without "=" and badly formed section names reject the whole file.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "helpers/error.hpp"

namespace apigw::ini {

struct SectionItem {
  std::string name;   // the key as written, trimmed
  std::string value;  // trimmed
};

struct Section {
  std::string name;  // as written in the header, trimmed ("global" for the implicit section)
  std::map<std::string, SectionItem, std::less<>> content;  // by lower-case key
};

class Reader {
 public:
  // Reads the whole file and parses it. An unreadable file gives the system's
  // error ("open <path>: no such file or directory").
  Result<> Load(const std::string& path);
  // Parses content as the text of a file. The first fault ends the parse;
  // what was read before it stays.
  Result<> Parse(std::string_view content);

  // Pointers stay valid until the next Load/Parse.
  Result<const Section*> Get(std::string_view section) const;
  Result<const SectionItem*> GetItem(std::string_view section, std::string_view key) const;

 private:
  std::map<std::string, Section, std::less<>> sections_;  // by lower-case name
};

// The whole content of a file; errors read "open <path>: <reason>" or
// "read <path>: <reason>" with the system's reason in lower case.
Result<std::string> ReadFile(const std::string& path);

}  // namespace apigw::ini
