// The body records: every record a request body can carry, each described once
// as its fields in declared order (JSON name, type, rule list, flags). The
// decoder (body_decode.hpp), the rule check (rule_check.hpp) and the API
// document all walk these lists; no other copy of a record's shape exists.
// Each record is an object of its own, ds::k<Name>: a route row or a field
// points at it, so naming a record that does not exist does not compile.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace apigw::ds {

struct RecordSchema;

// What a field holds, and so what the decoder accepts for it. JSON null is
// accepted by every kind except Duration and leaves the field empty.
enum class Kind : std::uint8_t {
  integer,      // number without fraction or exponent, signed 64 bits
  byte,         // integer (0 to 255)
  number,       // any number, double precision
  text,         // string
  boolean,      // true or false
  dateTime,     // string holding an RFC 3339 date and time
  duration,     // nanoseconds as a number (fraction cut off) or duration text
  nanoseconds,  // integer nanoseconds only
  any,          // any JSON value, taken unchanged
  list,         // array of `element`
  object,       // object whose member values are `element`
  record,       // the nested record `record`
};

// Integer fields whose rules see a name instead of the number.
enum class Enumeration : std::uint8_t { none, Subdecision, GeolocationType };

struct Type {
  Kind kind;
  const Type* element = nullptr;         // List, Object
  const RecordSchema* record = nullptr;  // Record
  bool integerKeys = false;              // Object: every member name reads as a decimal integer
  Enumeration enumeration = Enumeration::none;
};

enum FieldFlag : std::uint8_t {
  kReadOnly = 1,   // the core fills it; a request may carry it
  kOmitEmpty = 2,  // left out when written with its empty value
  kEmbedded = 4,   // a record whose members stand directly in the enclosing object
  // A record whose "details" member holds the record that the enclosing
  // record's "locationType" picks (CertificateDetailsFor).
  kDetailsByLocationType = 8,
  kSecret = 16,  // a password, key or token: never offered as a filter of a listing
};

struct Field {
  std::string_view name;  // JSON member name; for kEmbedded, the embedded record's name
  const Type* type;
  std::string_view rules;  // "int,positive", "required~domain is required,fqdn"; "-" excludes
  std::uint8_t flags = 0;

  bool Is(FieldFlag f) const { return (flags & f) != 0; }
};

struct RecordSchema {
  std::string_view name;  // "Account", "QRLGroup": the document's definition is "ds.<name>"
  std::span<const Field> fields;
};

// Every record, once: the order is AllRecords' and that of the API document's
// definitions. records.cpp defines ds::k<Name> from its field list
// k<Name>Fields. DeployBody is the optional body of QRL group deploy, compile
// and validate: one member, "gitSHA", a git ref.
// clang-format off
#define APIGW_DS_RECORDS(X)                                                                                           \
  /* the bodies of the routes */                                                                                      \
  X(Account) X(SelectOrgRequest) X(MFACodeRequest) X(Perm) X(Role) X(Org) X(IDP) X(PrivateToken) X(SharedToken)       \
  X(Tag) X(CertificateTLS) X(RouterTrace) X(RoutingRules) X(PluginGRPC) X(RoutingPlugin) X(ExternalRoute) X(TagRoute) \
  X(ASNRoute) X(CIDRRoute) X(RegExpRoute) X(RejectRoute) X(GeolocationRoute) X(Domain) X(Invalidation) X(File)        \
  X(QRLGroup) X(RollingUpgrade) X(Config) X(ConfigSet) X(ACMEAccount) X(ReqAcmeDirectoryURL) X(GitRepo)               \
  X(DeployBody) X(BasicInvalidationRequest)                                                                           \
  /* nested in them */                                                                                                \
  X(AccessRight) X(UIDToRole) X(CertificateLocationDetails) X(ExtendedInformation) X(HealthCheck)                     \
  X(PluginGRPCHealth) X(ASNTag) X(CIDRTag) X(DomainMap) X(RegExpTag) X(GeolocationTag) X(InvalidationError)           \
  X(AgentInvalidation) X(GitConfig) X(FileVersion) X(QGState) X(RouterState) X(RollingUpgradeAgent) X(ConfigValue)    \
  X(Agent) X(Router) X(LoadedQRL) X(AgentConfig) X(RouterConfig) X(RoutingHealth) X(CertificateDatabaseDetails)       \
  X(CertificateDiskDetails) X(CertificateACMEDetails)
// clang-format on

#define APIGW_DS_DECLARE_RECORD(Name) extern const RecordSchema k##Name;
APIGW_DS_RECORDS(APIGW_DS_DECLARE_RECORD)
#undef APIGW_DS_DECLARE_RECORD

// The record of that name, or nullptr.
const RecordSchema* FindRecord(std::string_view name);

// Every record, body records first, then the records nested in them.
std::span<const RecordSchema* const> AllRecords();

// The details record for a certificate's location type: 1 database, 2 disk,
// 3 ACME database; nullptr for any other type (details stay empty).
const RecordSchema* CertificateDetailsFor(std::int64_t locationType);

// The text a rule sees for an enumeration value ("Healthy", "City",
// "Unknown").
std::string_view EnumerationText(Enumeration e, std::int64_t v);

}  // namespace apigw::ds
