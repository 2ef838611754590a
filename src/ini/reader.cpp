/*
 * Turns INI text into a map of sections, each holding a map of items, and answers lookups from it.
 * Load reads the file in full and hands it to Parse, which goes line by line and fills sections_;
 * Get and GetItem then search there. Storing and searching both pass names through ToLower, which
 * is what makes them match in any case, while the spelling as written is kept in the entry.
 */
#include "ini/reader.hpp"

#include <fcntl.h>
#include <re2/re2.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "helpers/format.hpp"
#include "ini/unicode.hpp"

namespace apigw::ini {
namespace {

constexpr std::string_view kGlobal = "global";

const RE2& SectionNamePattern() {
  static const RE2 pattern("^[A-Za-z0-9]([A-Za-z0-9-_.]*[A-Za-z0-9])?$");
  return pattern;
}

// The description is null for an unknown error number, which then reads like "errno 9999".
Error SystemError(std::string_view op, const std::string& path, int err) {
  std::string reason = ::strerrordesc_np(err) ? ::strerrordesc_np(err) : Sprintf("errno %d", err);
  // The system's reasons read in lower case ("no such file or directory").
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] + 32);
  return Errorf("%s %s: %s", op, path, reason);
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SystemError("open", path, errno));
  std::string content;
  char buf[16384];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so trying again loses nothing.
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return Fail(SystemError("read", path, err));
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

Result<> Reader::Load(const std::string& path) {
  auto content = ReadFile(path);
  if (!content) return Fail(std::move(content.error()));
  return Parse(*content);
}

Result<> Reader::Parse(std::string_view content) {
  std::string current(kGlobal);  // lower-case name of the section items go to
  std::size_t start = 0;
  // The "<=" gives the text after the last line break its turn, even when empty; start then
  // becomes size + 1 and ends the loop.
  while (start <= content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    // Trimming also removes the CR of CRLF line ends.
    const std::string_view line = TrimSpace(content.substr(start, end - start));
    start = end + 1;

    if (line.empty() || line.front() == '#' || line.front() == ';') continue;

    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      const std::string_view name = TrimSpace(line.substr(1, line.size() - 2));
      std::string lower = ToLower(name);
      if (sections_.contains(lower)) return Fail(Sprintf("Duplicate section names not allowed: [%s]", lower));
      if (!RE2::FullMatch(lower, SectionNamePattern()))
        return Fail(Sprintf("Invalid section name [%s]. Only alphanumerics are allowed", lower));
      current = lower;
      sections_.emplace(std::move(lower), Section{std::string(name), {}});
      continue;
    }

    // The first "=" splits, so "a = b=c" gives key "a" and value "b=c". A header without its
    // closing bracket gets here too.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return Fail(Sprintf("No valid key-value separator found here: %s", line));
    const std::string_view key = TrimSpace(line.substr(0, eq));
    const std::string_view value = TrimSpace(line.substr(eq + 1));
    std::string lowerKey = ToLower(key);
    auto it = sections_.find(current);
    if (it != sections_.end() && it->second.content.contains(lowerKey))
      return Fail(Sprintf("Duplicate item %s in section [%s]", lowerKey, current));
    // Only the implicit section can be absent here, since a header creates its own entry. It
    // appears with its first item, so a "[global]" header is accepted before such an item and is a
    // duplicate after it.
    if (it == sections_.end()) it = sections_.emplace(current, Section{std::string(kGlobal), {}}).first;
    it->second.content.emplace(std::move(lowerKey), SectionItem{std::string(key), std::string(value)});
  }
  return {};
}

// The result points at the map's own element, not at a copy.
Result<const Section*> Reader::Get(std::string_view section) const {
  const std::string name = ToLower(section);
  const auto it = sections_.find(name);
  if (it == sections_.end()) return Fail(Sprintf("Section %s not found", name));
  return &it->second;
}

Result<const SectionItem*> Reader::GetItem(std::string_view section, std::string_view key) const {
  auto found = Get(section);
  if (!found) return Fail(std::move(found.error()));
  const std::string name = ToLower(key);
  const auto& content = (*found)->content;
  const auto it = content.find(name);
  if (it == content.end()) return Fail(Sprintf("Item %s not found in section %s", name, ToLower(section)));
  return &it->second;
}

}  // namespace apigw::ini
