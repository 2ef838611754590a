/*
 * Builds dot-separated subject lines and one-time reply subjects. New checks the names and returns
 * a Generator holding service and name; its Line adds version, scope and task and leaves the
 * layout to getSubjectLine. Reply subjects take a separate path and end in a new NUID.
 */
#include "messaging/subject.hpp"

#include "helpers/format.hpp"
#include "helpers/nuid.hpp"

namespace apigw::messaging {
namespace {

class Generator final : public SubjectGenerator {
 public:
  Generator(std::string_view service, std::string_view name) : service_(service), name_(name) {}

  std::string Line(std::string_view scope, std::string_view task) const override {
    return getSubjectLine(Subject{"v1", service_, name_, std::string(scope), std::string(task)});
  }

 private:
  std::string service_;
  std::string name_;
};

// Puts no dot before the first part, but an empty part still gets its separator: "v1", "", "x"
// gives "v1..x".
void Join(std::string& out, std::initializer_list<std::string_view> parts) {
  bool first = true;
  for (std::string_view p : parts) {
    if (!first) out += '.';
    first = false;
    out += p;
  }
}

}  // namespace

// Trailing dots are stripped, so apigw with empty scope and task gives "v1.apigw"; an empty scope
// before a task keeps its dot.
std::string getSubjectLine(const Subject& s) {
  std::string out;
  out.reserve(s.version.size() + s.service.size() + s.name.size() + s.scope.size() + s.task.size() + 4);
  if (s.service == "kernos" || s.service == "apigw") {
    Join(out, {s.version, s.service, s.scope, s.task});
  } else if (s.service == "any") {
    Join(out, {s.version, s.scope, s.task});
  } else {
    Join(out, {s.version, s.service, s.name, s.scope, s.task});
  }
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

Result<SubjectGeneratorPtr> New(std::string_view service, std::string_view name) {
  constexpr std::string_view kEmpty = "%s name cannot be empty, subject text will be invalid";
  if (service.empty()) return Fail(Sprintf(kEmpty, "Service"));
  if (name.empty() && service == "agent") return Fail(Sprintf(kEmpty, "Agent"));
  if (name.empty() && service == "router") return Fail(Sprintf(kEmpty, "Router"));
  return std::make_shared<const Generator>(service, name);
}

Result<SubjectGeneratorPtr> NewKernos() { return New("kernos", ""); }
Result<SubjectGeneratorPtr> NewAPIGW() { return New("apigw", ""); }
Result<SubjectGeneratorPtr> NewAny() { return New("any", ""); }

std::string ReplyAddress::Generate(std::string_view service, std::string_view name) const {
  std::string out(kInboxPrefix);
  if (!name.empty() && (service == "agent" || service == "router")) {
    out.reserve(out.size() + service.size() + name.size() + Nuid::kLength + 3);
    // Join adds no leading dot, hence the append; with the token's dot that makes the 3 reserved
    // above.
    Join(out.append("."), {service, name});
  }
  AppendReplyToken(out);
  return out;
}

void AppendReplyToken(std::string& out) {
  out += '.';
  const std::size_t at = out.size();
  // Resize first: it may move the buffer, and NextNuid writes in place.
  out.resize(at + Nuid::kLength);
  NextNuid(out.data() + at);
}

}  // namespace apigw::messaging
