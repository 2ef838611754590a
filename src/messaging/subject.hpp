// Subject naming: every subject of the controller is v1.<service>.[<name>.]<scope>.<task>,
// built from one rule so that all components produce identical texts, plus the
// reply addresses "_INBOX.controller[.<service>.<name>].<NUID>".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "helpers/error.hpp"

namespace apigw::messaging {

// The five parts of a subject.
struct Subject {
  std::string version;
  std::string service;
  std::string name;
  std::string scope;
  std::string task;
};

// Fills the template chosen by Service and drops every trailing dot.
std::string getSubjectLine(const Subject& s);

// One operation per message kind. Line is the generic form: the route table
// uses it for the forwarded operations (v1.kernos.<scope>.<task>).
class SubjectGenerator {
 public:
  virtual ~SubjectGenerator() = default;

  virtual std::string Line(std::string_view scope, std::string_view task) const = 0;

  std::string APIGWKeyRequest() const { return Line("keys", "all"); }
  std::string APIGWKeyUpdate() const { return Line("keys", "update"); }
  std::string APIGWBasicInvalidationRequest() const { return Line("invalidationbasic", "all"); }
  std::string APIGWBasicInvalidationUpdate() const { return Line("invalidationbasic", "update"); }
  std::string APIGWDebug(std::string_view id) const { return Line(id, "debug"); }
  std::string KernosDebug(std::string_view id) const { return Line(id, "debug"); }
  std::string AnyPing() const { return Line("ping", "ping"); }
  std::string AgentBasicInvalidation() const { return Line("invalidationbasic", "sync"); }
  std::string APIBasicInvalidation() const { return Line("invalidation", "basic"); }
};

using SubjectGeneratorPtr = std::shared_ptr<const SubjectGenerator>;

// Errors: "%s name cannot be empty, subject text will be invalid" with
// Service (empty service), Agent or Router (empty name for those services).
Result<SubjectGeneratorPtr> New(std::string_view service, std::string_view name);
Result<SubjectGeneratorPtr> NewKernos();
Result<SubjectGeneratorPtr> NewAPIGW();
Result<SubjectGeneratorPtr> NewAny();

inline constexpr std::string_view kInboxPrefix = "_INBOX.controller";

// Appends "." and a fresh NUID: the last token of every reply subject.
void AppendReplyToken(std::string& out);

// Fresh reply subjects; safe for concurrent use.
struct ReplyAddress {
  std::string Generate(std::string_view service, std::string_view name) const;
};

}  // namespace apigw::messaging
