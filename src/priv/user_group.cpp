// Resolving the account: the system's databases first, "getent" second (for
// accounts the C library's name services do not see).
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "helpers/format.hpp"
#include "priv/priv.hpp"
#include "priv/process.hpp"

namespace apigw::priv {
namespace {

// The id column of "getent <database> <name>": the third of its ":" fields.
Result<std::string> Getent(std::string_view database, std::string_view name) {
  auto out = RunCombined({"getent", std::string(database), std::string(name)});
  if (!out) return Fail(out.error());
  std::vector<std::string_view> fields;
  std::string_view rest = *out;
  while (true) {
    const auto colon = rest.find(':');
    // With no colon left, npos makes substr take the whole rest, which becomes the last field.
    fields.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  // For "www:x:33:33:..." and the name "www" the result is "33". getent also looks up a numeric
  // key as an id, and the name comparison turns such a hit into "not found".
  if (fields.size() > 3 && fields[0] == name) return std::string(fields[2]);
  return Fail("not found");
}

Result<std::uint32_t> ParseID(const std::string& id) {
  std::uint32_t v = 0;
  // from_chars takes no sign or leading blank for an unsigned type and stops at the first other
  // character: "12a" leaves end at the "a" and fails below.
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), v);
  // Tested first, as the next condition would call "4294967296" a syntax error.
  if (ec == std::errc::result_out_of_range)
    return Fail(Sprintf("strconv.ParseUint: parsing %q: value out of range", id));
  if (id.empty() || ec != std::errc() || end != id.data() + id.size())
    return Fail(Sprintf("strconv.ParseUint: parsing %q: invalid syntax", id));
  return v;
}

Result<std::string> LookupUser(const std::string& name) {
  std::vector<char> buf(16384);
  passwd pw{}, *found = nullptr;
  const int rc = getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found);
  // The uid goes back as text so that this way and the getent way both end in ParseID.
  if (found) return std::to_string(pw.pw_uid);
  // getpwnam_r returns its error code; 0 without an entry means that the name was not found.
  if (rc != 0) return Fail(Sprintf("user: lookup username %s: %s", name, ErrnoText(rc)));
  return Fail(Sprintf("user: unknown user %s", name));
}

Result<std::string> LookupGroup(const std::string& name) {
  std::vector<char> buf(16384);
  group gr{}, *found = nullptr;
  const int rc = getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found);
  if (found) return std::to_string(gr.gr_gid);
  if (rc != 0) return Fail(Sprintf("group: lookup groupname %s: %s", name, ErrnoText(rc)));
  return Fail(Sprintf("group: unknown group %s", name));
}

Result<std::uint32_t> Resolve(std::string_view database, const std::string& name) {
  auto id = database == "passwd" ? LookupUser(name) : LookupGroup(name);
  if (!id) {
    auto fallback = Getent(database, name);
    // Both messages are kept, joined by a comma, since either source may explain the failure.
    if (!fallback) return Fail(Sprintf("%s,%s", id.error().Message(), fallback.error().Message()));
    id = std::move(fallback);
  }
  return ParseID(*id);
}

}  // namespace

Result<std::pair<std::uint32_t, std::uint32_t>> GetUserGroup(std::string_view user, std::string_view group) {
  auto uid = Resolve("passwd", std::string(user));
  // The first failure returns, so an unknown user hides an unknown group.
  if (!uid) return Fail(uid.error());
  auto gid = Resolve("group", std::string(group));
  if (!gid) return Fail(gid.error());
  return std::pair<std::uint32_t, std::uint32_t>(*uid, *gid);
}

}  // namespace apigw::priv
