/*
 * Masks passwords piece by piece between commas, then joins the pieces and drops commas left at
 * the end.
 */
#include "helpers/hide_password.hpp"

#include <re2/re2.h>

namespace apigw {

std::string HidePassword(std::string_view text) {
  static const RE2 credentials("(nats://)?(.*?:)(.*?)(@)");
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    std::string piece(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // Run over the whole text, the pattern would turn h:1,u:p@k into h:[hidden]@k.
    RE2::GlobalReplace(&piece, credentials, "\\1\\2[hidden]\\4");
    out += piece;
    out += ',';
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  while (!out.empty() && out.back() == ',') out.pop_back();
  return out;
}

}  // namespace apigw
