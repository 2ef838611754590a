// Build-time tool: checks the route table and writes the API document template
// generated from it and the records to the given file. A table or a route the
// document cannot describe fails the build here, with the reason on standard
// error.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "api/route.hpp"
#include "docs/gen/openapi.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: docgen <output.json>\n";
    return 2;
  }
  if (auto table = apigw::api::CheckRoutes(apigw::api::Routes()); !table) {
    std::cerr << "docgen: " << table.error().Message() << "\n";
    return 1;
  }
  auto doc = apigw::docs::BuildTemplate();
  if (!doc) {
    std::cerr << "docgen: " << doc.error().Message() << "\n";
    return 1;
  }
  const std::string tmp = std::string(argv[1]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << *doc;
    if (!out.flush()) {
      std::cerr << "docgen: cannot write " << tmp << "\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[1]) != 0) {
    std::cerr << "docgen: cannot rename " << tmp << "\n";
    return 1;
  }
  return 0;
}
