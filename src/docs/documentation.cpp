/*
 * Fills the API document's template in one left-to-right pass and serves the result by instance
 * name. ReadDoc looks a record up in a process-wide map guarded by a mutex, then hands it to Fill,
 * which copies the literal text and substitutes the actions between the delimiters. The map holds
 * pointers, not copies, so a name can be read only after Register has stored its record.
 */
#include "docs/documentation.hpp"

#include <map>
#include <mutex>

#include "docs/embedded.hpp"
#include "helpers/format.hpp"
#include "json/writer.hpp"

namespace apigw::docs {
namespace {

// Inside the template's quotes: the JSON writer's escaped string without
// its own quotes, so that any text stays one valid string.
void AppendEscaped(std::string& out, std::string_view text) {
  // The writer appends, so its opening quote lands at the old end of `out`: a"b arrives as "a\"b"
  // and leaves as a\"b.
  const std::size_t start = out.size();
  json::AppendString(out, text);
  out.erase(start, 1);
  out.pop_back();
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

struct Registry {
  std::mutex mu;
  // The transparent std::less<> lets ReadDoc search with a string_view without building a
  // std::string.
  std::map<std::string, const Documentation*, std::less<>> docs;
};

Registry& Instances() {
  static Registry r;
  return r;
}

}  // namespace

const Documentation& SwaggerInfo() {
  static const Documentation info{
      .version = "1.0",
      .host = "",
      .basePath = "/api/v1",
      .schemes = {},
      .title = "Tolmere Controller API",
      .description = std::string(UsageText()),
      .infoInstanceName = "swagger",
      .swaggerTemplate = TemplateFiles().front().bytes,
  };
  return info;
}

Result<std::string> Fill(const Documentation& doc) {
  const std::string_view tpl = doc.swaggerTemplate;
  // An empty string is found at the search position itself, so an empty delimiter would see
  // actions where the template has none.
  if (doc.leftDelim.empty() || doc.rightDelim.empty()) return Fail("template: empty delimiter");
  std::string out;
  out.reserve(tpl.size() + doc.description.size() + 256);
  std::size_t pos = 0;
  while (true) {
    const auto open = tpl.find(doc.leftDelim, pos);
    if (open == std::string_view::npos) break;
    out.append(tpl.substr(pos, open - pos));
    const auto body = open + doc.leftDelim.size();
    const auto close = tpl.find(doc.rightDelim, body);
    if (close == std::string_view::npos) return Fail(Errorf("template: unclosed action at offset %d", open));
    const std::string_view action = Trim(tpl.substr(body, close - body));
    if (action == "marshal .Schemes") {
      json::Writer w(out);
      w.BeginArray();
      for (const auto& s : doc.schemes) w.String(s);
      w.EndArray();
    } else if (action == "escape .Description") {
      AppendEscaped(out, doc.description);
    } else if (action == ".Title") {
      out += doc.title;
    } else if (action == ".Version") {
      out += doc.version;
    } else if (action == ".Host") {
      // OpenAPI 2.0 has no empty host: an absent one means the host that
      // served the document, which is what an empty one is meant to say.
      constexpr std::string_view kMember = "\"host\":\"";
      const std::string_view rest = tpl.substr(close + doc.rightDelim.size());
      // In "host":"{{.Host}}","basePath" the opening part is already in `out` and the closing
      // quote and comma are still ahead. Cutting the one and skipping the other two characters
      // leaves the previous member's comma directly before "basePath".
      if (doc.host.empty() && std::string_view(out).ends_with(kMember) && rest.starts_with("\",")) {
        out.resize(out.size() - kMember.size());
        pos = close + doc.rightDelim.size() + 2;
        continue;
      }
      out += doc.host;
    } else if (action == ".BasePath") {
      out += doc.basePath;
    } else {
      return Fail(Errorf("template: unknown action %q", action));
    }
    pos = close + doc.rightDelim.size();
  }
  out.append(tpl.substr(pos));
  return out;
}

void Register(const Documentation& doc) {
  Registry& r = Instances();
  std::lock_guard lock(r.mu);
  r.docs.insert_or_assign(doc.infoInstanceName, &doc);
}

Result<std::string> ReadDoc(std::string_view name) {
  const Documentation* doc = nullptr;
  {
    Registry& r = Instances();
    std::lock_guard lock(r.mu);
    auto it = r.docs.find(name);
    if (it == r.docs.end()) return Fail(Errorf("no documentation registered as %q", name));
    doc = it->second;
  }
  // The lock covers the lookup alone; filling works on the record itself after the release, so a
  // long fill holds up no other caller.
  auto filled = Fill(*doc);
  if (!filled) return std::string(doc->swaggerTemplate);
  return filled;
}

}  // namespace apigw::docs
