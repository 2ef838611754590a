#include "http/url_path.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/pct_string_view.hpp>

namespace apigw::http {
namespace {

// Unreserved characters plus what a path may carry unescaped.
constexpr boost::urls::grammar::lut_chars kPathChars(
    "abcdefghijklmnopqrstuvwxyz"
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "0123456789"
    "-_.~$&+,/:;=@");

// Appends the clean form of a rooted or unrooted path without the trailing
// slash rule: every "//", "." and ".." resolved lexically.
void AppendCleaned(std::string& out, std::string_view path) {
  const bool rooted = !path.empty() && path[0] == '/';
  const std::size_t n = path.size();
  const std::size_t base = out.size();
  std::size_t r = 0, dotdot = 0;
  if (rooted) {
    out += '/';
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/' || (path[r] == '.' && (r + 1 == n || path[r + 1] == '/'))) {
      ++r;  // an empty segment or "."
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() - base > dotdot) {
        // drop the last segment together with the slash before it
        char dropped = out.back();
        out.pop_back();
        while (out.size() - base > dotdot && dropped != '/') {
          dropped = out.back();
          out.pop_back();
        }
      } else if (!rooted) {
        if (out.size() > base) out += '/';
        out += "..";
        dotdot = out.size() - base;
      }
    } else {
      if ((rooted && out.size() - base != 1) || (!rooted && out.size() != base)) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  if (out.size() == base) out += '.';
}

}  // namespace

Result<std::string> DecodePath(std::string_view raw) {
  const auto pct = boost::urls::make_pct_string_view(raw);
  if (!pct) return Fail("invalid URL escape in path");
  boost::urls::encoding_opts opts;
  opts.space_as_plus = false;
  return pct->decode(opts);
}

bool IsCleanPath(std::string_view path) noexcept {
  if (path.empty() || path[0] != '/') return false;
  // Every segment between slashes, the last one included, must be non-empty
  // (except a final empty one: the kept trailing slash) and not "." or "..".
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(start, end - start);
    if (seg == "." || seg == "..") return false;
    if (seg.empty() && end != path.size()) return false;
    start = end + 1;
  }
  return true;
}

std::string CleanPath(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 1);
  if (path.empty()) return "/";
  if (path[0] != '/') {
    std::string rooted;
    rooted.reserve(path.size() + 1);
    rooted += '/';
    rooted += path;
    AppendCleaned(out, rooted);
  } else {
    AppendCleaned(out, path);
  }
  if (path.back() == '/' && out != "/") out += '/';
  return out;
}

std::string EscapePath(std::string_view path) { return boost::urls::encode(path, kPathChars); }

}  // namespace apigw::http
