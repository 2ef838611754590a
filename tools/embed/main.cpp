// Build-time tool: writes a C++ source that holds files as byte strings, so
// the gateway carries its API document and the Swagger UI inside its binary.
//
//   embed <output.cpp> <function> <name>=<path>...
//
// The output defines `std::span<const apigw::docs::EmbeddedFile> <function>()`
// (docs/embedded.hpp) listing the files in the order given.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A C++ string literal of the bytes, split into lines. Bytes outside printable
// ASCII are written as three-digit octal escapes, which never run into a
// following digit.
void WriteLiteral(std::ostream& out, std::string_view bytes) {
  out << "    \"";
  std::size_t line = 0;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '"') {
      out << '\\' << ch;
      line += 2;
    } else if (c == '?') {
      out << "\\?";  // keeps "??x" from ever reading as a trigraph
      line += 2;
    } else if (c >= 0x20 && c < 0x7f) {
      out << ch;
      ++line;
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out << esc;
      line += 4;
    }
    if (c == '\n' || line >= 200) {
      out << "\"\n    \"";
      line = 0;
    }
  }
  out << "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: embed <output.cpp> <function> <name>=<path>...\n";
    return 2;
  }
  const std::string output = argv[1];
  const std::string function = argv[2];

  std::ostringstream src;
  src << "// Generated at build time by tools/embed; do not edit.\n"
      << "#include \"docs/embedded.hpp\"\n\nnamespace apigw::docs {\nnamespace {\n\n";
  std::vector<std::string> names;
  for (int i = 3; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto eq = arg.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      std::cerr << "embed: expected <name>=<path>, got " << arg << "\n";
      return 2;
    }
    const std::string path(arg.substr(eq + 1));
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in) {
      std::cerr << "embed: cannot read " << path << "\n";
      return 1;
    }
    names.emplace_back(arg.substr(0, eq));
    const std::string data = bytes.str();
    src << "// " << path << " (" << data.size() << " bytes)\n";
    src << "constexpr char kFile" << names.size() - 1 << "[] =\n";
    WriteLiteral(src, data);
    src << ";\n\n";
  }
  src << "}  // namespace\n\nstd::span<const EmbeddedFile> " << function << "() {\n"
      << "  static constexpr EmbeddedFile kFiles[] = {\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    src << "      {\"" << names[i] << "\", {kFile" << i << ", sizeof kFile" << i << " - 1}},\n";
  }
  src << "  };\n  return kFiles;\n}\n\n}  // namespace apigw::docs\n";

  // Written through a temporary so an interrupted build never leaves half a source.
  const std::string tmp = output + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << src.str();
    if (!out.flush()) {
      std::cerr << "embed: cannot write " << tmp << "\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), output.c_str()) != 0) {
    std::cerr << "embed: cannot rename " << tmp << " to " << output << "\n";
    return 1;
  }
  return 0;
}
