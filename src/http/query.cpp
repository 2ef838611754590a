/*
 * Turns a raw query string into decoded pairs, one for each distinct key. FirstQueryValues cuts
 * off a pair at a time and passes both halves through Unescape, so keys are compared after
 * decoding. Duplicates are sought in the output vector while it is small, then in a hash set
 * seeded from it.
 */
#include "http/query.hpp"

#include <optional>
#include <unordered_set>

#include <boost/url/pct_string_view.hpp>

namespace apigw::http {
namespace {

std::optional<std::string> Unescape(std::string_view s) {
  const auto pct = boost::urls::make_pct_string_view(s);
  if (!pct) return std::nullopt;
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;
  return pct->decode(opts);
}

// Past this many keys, duplicates are found through a set instead of a scan.
constexpr std::size_t kScanLimit = 16;

}  // namespace

std::vector<QueryParam> FirstQueryValues(std::string_view raw_query) {
  std::vector<QueryParam> out;
  std::unordered_set<std::string> seen;  // the keys, once there are many
  while (!raw_query.empty()) {
    const std::size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    // Without the npos case, amp + 1 would wrap to 0 and the loop would never end.
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t eq = pair.find('=');
    auto key = Unescape(pair.substr(0, eq));
    if (!key) continue;
    auto value = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // Comes before the duplicate check, so a bad pair doesn't claim its key: "a=%zz&a=1" yields
    // a=1.
    if (!value) continue;

    bool duplicate = false;
    if (out.size() < kScanLimit) {
      for (const auto& p : out) {
        if (p.key == *key) {
          duplicate = true;
          break;
        }
      }
    } else {
      // Seeds the set once, when 16 keys are stored; later keys are added after the push below.
      if (seen.empty()) {
        for (const auto& p : out) seen.insert(p.key);
      }
      duplicate = seen.contains(*key);
    }
    if (duplicate) continue;
    out.push_back({std::move(*key), std::move(*value)});
    if (!seen.empty() || out.size() > kScanLimit) seen.insert(out.back().key);
  }
  return out;
}

}  // namespace apigw::http
