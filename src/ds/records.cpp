// Every body record, once. Records refer to each other (a certificate's
// extended information lists agents, which carry a certificate): all are
// declared by the list in record_schema.hpp, their fields are defined here and
// the records from the same list; everything here is constant-initialised.
#include <algorithm>
#include <array>
#include <tuple>
#include <type_traits>

#include "ds/basic_invalidation.hpp"
#include "ds/record_schema.hpp"

namespace apigw::ds {
namespace {

// Fields point at these types instead of holding copies, so the objects need an address that stays
// valid for the whole run. Fields of the same kind share one object.
constexpr Type kInt{Kind::integer};
constexpr Type kByte{Kind::byte};
constexpr Type kNumber{Kind::number};
constexpr Type kText{Kind::text};
constexpr Type kBool{Kind::boolean};
constexpr Type kTime{Kind::dateTime};
constexpr Type kDur{Kind::duration};
constexpr Type kNanos{Kind::nanoseconds};
constexpr Type kAny{Kind::any};
// In a body this is a plain integer: the decoder takes 2 and refuses "Random". The enumeration
// only selects the name table that EnumerationText uses for the value.
constexpr Type kSubdecision{Kind::integer, nullptr, nullptr, false, Enumeration::Subdecision};
constexpr Type kGeolocationType{Kind::integer, nullptr, nullptr, false, Enumeration::GeolocationType};

// Each distinct argument gives one static object, so ListOf<RecordOf<kTag>> has the same address
// wherever it is written. The argument is taken by reference and kept as a pointer, so it must be
// an object with static storage, not a temporary.
template <const Type& T>
constexpr Type ListOf{Kind::list, &T};
template <const Type& T>
constexpr Type ObjectOf{Kind::object, &T};
// The last value sets integerKeys, which makes DecodeObject test the member names as well: {"12":
// "text"} passes and {"a": "text"} fails.
template <const Type& T>
constexpr Type IntKeyedObjectOf{Kind::object, &T, nullptr, true};
// Only the record's address is taken, so the extern declaration from record_schema.hpp is enough
// here, and the definition can follow after all the field lists.
template <const RecordSchema& R>
constexpr Type RecordOf{Kind::record, nullptr, &R};

constexpr Type kTexts = ListOf<kText>;
constexpr Type kTextMap = ObjectOf<kText>;

// Rule lists used by many records.
constexpr std::string_view kId = "int,positive";  // "id" ≥ 0
// The same rules as kId under a second name, used for AS numbers, tag ids, geoname ids and weights
// rather than for a record's own id.
constexpr std::string_view kCount = "int,positive";
constexpr std::string_view kName = "name";
// The text after ~ is the message of the rule. A comma separates the rules of a list, so the
// messages written in this file contain none; a new one must avoid it too.
constexpr std::string_view kGitRef = "gitref~Must be read as a ref: no leading dash and no .. range.";
constexpr std::string_view kRepoPath = "repopath~Must be a path inside the repository without .. or .git.";

// Short names for the flag column, the fourth value of a row, so a row without rules needs ""
// before it. The decoder looks at neither flag: a read-only member in a body must still hold its
// field's type, and an account with "id": "7" is refused.
constexpr std::uint8_t RO = kReadOnly;
constexpr std::uint8_t OE = kOmitEmpty;
constexpr std::uint8_t RO_OE = kReadOnly | kOmitEmpty;

// clang-format off
constexpr Field kHealthCheckMembers{"HealthCheck", &RecordOf<kHealthCheck>, "", kEmbedded};

// The password and the salt both carry kSecret, which keeps them from being offered as listing
// filters. Only the salt is read-only as well. The attributes take any JSON value, while role is
// checked as a nested record down to its access rights.
constexpr Field kAccountFields[] = {
    {"id", &kInt, kId, RO},
    {"name", &kText},
    {"accountType", &kInt, "", RO},
    {"email", &kText},
    {"uid", &kText, "", RO},
    {"password", &kText, "", kSecret},
    {"salt", &kText, "", RO | kSecret},
    {"locked", &kBool, "", RO},
    {"mfaEnabled", &kBool, "", RO},
    {"attributes", &kAny, "", RO},
    {"createdAt", &kTime, "", RO},
    {"updatedAt", &kTime, "", RO},
    {"role", &RecordOf<kRole>},
};

constexpr Field kSelectOrgRequestFields[] = {
    {"orgId", &kInt},
};

// An accountId of 0 is left out when written, so a reader cannot tell it from one that was never
// set.
constexpr Field kMFACodeRequestFields[] = {
    {"code", &kText},
    {"accountId", &kInt, "", OE},
};

// Accounts are reached in two ways, directly and through the org's own list, and both are checked
// against the same kAccount.
constexpr Field kPermFields[] = {
    {"id", &kInt, kId, RO_OE},
    {"resourceType", &kText},
    {"accountId", &kInt, "", RO},
    {"orgId", &kInt, "", RO},
    {"read", &kBool},
    {"write", &kBool},
    {"revokeTokens", &kBool},
    {"createdAt", &kTime, "", RO_OE},
    {"updatedAt", &kTime, "", RO_OE},
    {"account", &RecordOf<kAccount>},
    {"org", &RecordOf<kOrg>, "", RO},
};

constexpr Field kRoleFields[] = {
    {"id", &kInt, kId, RO},
    {"name", &kText, kName},
    {"orgId", &kInt, "", RO},
    {"description", &kText},
    {"createdAt", &kTime, "", RO_OE},
    {"updatedAt", &kTime, "", RO_OE},
    {"accessRights", &ListOf<RecordOf<kAccessRight>>},
};

// Both TTLs take a number of nanoseconds or a duration text. Null is an error for this kind,
// unlike for the other fields here, so a request without a value has to leave the member out.
constexpr Field kOrgFields[] = {
    {"id", &kInt, kId, RO},
    {"name", &kText, kName},
    {"locked", &kBool, "", RO},
    {"accessTTL", &kDur},
    {"refreshTTL", &kDur},
    {"requireMFA", &kBool},
    {"createdAt", &kTime, "", RO},
    {"updatedAt", &kTime, "", RO},
    {"accounts", &ListOf<RecordOf<kAccount>>, "", RO},
    {"idp", &RecordOf<kIDP>, "", RO},
};

// The uidToRoles rows refer to a role by its integer roleID; a role's name in that place does not
// decode.
constexpr Field kIDPFields[] = {
    {"id", &kInt, kId, RO},
    {"orgId", &kInt, "", RO},
    {"clientId", &kText},
    {"clientSecret", &kText, "", kSecret},
    {"baseURL", &kText},
    {"scopes", &kText},
    {"identifier", &kText},
    {"roleRequired", &kBool},
    {"createdAt", &kTime, "", RO},
    {"updatedAt", &kTime, "", RO},
    {"uidToRoles", &ListOf<RecordOf<kUIDToRole>>},
};

constexpr Field kPrivateTokenFields[] = {
    {"id", &kInt, kId, RO},
    {"name", &kText, kName},
    {"token", &kText, "", RO | kSecret},
    {"createdAt", &kTime, "", RO},
    {"updatedAt", &kTime, "", RO},
};

// The nested privateToken has a token member of its own with the same flags, so a change to how
// tokens are marked has to be made in both lists.
constexpr Field kSharedTokenFields[] = {
    {"id", &kInt, kId, RO},
    {"name", &kText, kName},
    {"token", &kText, "", RO | kSecret},
    {"privateTokenId", &kInt, "", RO},
    {"ownerOrgId", &kInt, "", RO},
    {"createdAt", &kTime, "", RO},
    {"updatedAt", &kTime, "", RO},
    {"privateToken", &RecordOf<kPrivateToken>},
    {"ownerOrg", &RecordOf<kOrg>, "", RO},
    {"sharedOrgs", &ListOf<RecordOf<kOrg>>, "", RO},
};

// Tags use their own pattern and message instead of the common name rule, so a change to kName
// does not reach them.
constexpr Field kTagFields[] = {
    {"id", &kInt, kId, RO},
    {"name", &kText,
     "tag-name~must start with an alphanumeric character and can only include alphanumerics and characters: "
     "-(dash) _(underscore)"},
    {"static", &kBool, "", RO},
    {"orgId", &kInt, "", RO},
    {"createdAt", &kTime, "", RO},
    {"updatedAt", &kTime, "", RO},
};

// The flag on the locationDetails row makes DecodeRecord run the second check, in which
// locationType picks the record: with 2, certificatePath must be a string. Without the flag the
// details would pass as any JSON. The locationType row must stay an integer, because that check
// reads it as an int64.
constexpr Field kCertificateTLSFields[] = {
    {"id", &kInt, kId, RO},
    {"name", &kText, kName},
    {"serial", &kText, "", RO},
    {"commonName", &kText, "", RO},
    {"san", &kTexts, "", RO},
    {"cipherSuites", &kTexts},
    {"minVersion", &kText},
    {"maxVersion", &kText},
    {"sha", &kText, "", RO_OE},
    {"loadAllSans", &kBool},
    {"notBefore", &kTime, "", RO},
    {"notAfter", &kTime, "", RO},
    {"upstreamValidations", &kTexts, "", RO},
    {"locationType", &kInt},
    {"createdAt", &kTime, "", RO_OE},
    {"updatedAt", &kTime, "", RO_OE},
    {"locationDetails", &RecordOf<kCertificateLocationDetails>, "", kDetailsByLocationType},
    {"extended", &RecordOf<kExtendedInformation>, "", OE},
};

// A request fills clientIP, domainName and path; all the other rows are results and read-only. The
// subdecision is text here, while the route records below hold it as a number.
constexpr Field kRouterTraceFields[] = {
    {"clientIP", &kText},
    {"domainName", &kText},
    {"path", &kText},
    {"traceID", &kText, "", RO},
    {"routerName", &kText, "", RO},
    {"routerID", &kInt, "", RO},
    {"agentName", &kText, "", RO},
    {"agentId", &kInt, "", RO},
    {"trace", &kTexts, "", RO},
    {"routeType", &kText, "", RO},
    {"redirectURL", &kText, "", RO},
    {"location", &kText, "", RO},
    {"redirectIPv4", &kText, "", RO},
    {"redirectIPv6", &kText, "", RO},
    {"error", &kText, "", RO},
    {"subdecision", &kText, "", RO},
    {"routeMatch", &kText, "", RO},
    {"clientGeoCity", &kText, "", RO},
    {"clientGeoLat", &kNumber, "", RO},
    {"clientGeoLon", &kNumber, "", RO},
    {"agentGeoLat", &kNumber, "", RO},
    {"agentGeoLon", &kNumber, "", RO},
    {"lookupTime", &kDur, "", RO},
    {"historyTime", &kDur, "", RO},
};

// The embedded row adds no object to the JSON: a body writes healthCheckPath beside id. A member
// actually called "HealthCheck" matches no field and is ignored like any unknown one.
constexpr Field kRoutingRulesFields[] = {
    kHealthCheckMembers,
    {"id", &kInt, kId, RO},
    {"name", &kText, kName},
    {"dns", &kBool},
    {"http", &kBool},
    {"retryAfterHeader", &kDur},
    {"debugHeaders", &kBool},
    {"debugHeader", &kText},
    {"historyTTL", &kDur},
    {"historySkipUtil", &kBool},
    {"headers", &kTextMap},
    {"lookupOrder", &kTexts},
    {"dnsRecordTTL", &kDur},
    {"dnsNoOfReplies", &kInt},
    {"ipv4MinMask", &kInt},
    {"ipv6MinMask", &kInt},
    {"createdAt", &kTime, "", RO},
    {"updatedAt", &kTime, "", RO},
    {"excludeDomains", &ListOf<RecordOf<kDomain>>},
    {"externalRoutes", &ListOf<RecordOf<kExternalRoute>>},
};

constexpr Field kPluginGRPCFields[] = {
    {"id", &kInt, "", RO},
    {"name", &kText, kName},
    {"uri", &kText},
    {"maxURILength", &kInt},
    {"verifyTLS", &kBool},
    {"allowedHeaders", &kTexts},
    {"connectTimeout", &kDur},
    {"requestTimeout", &kDur},
    {"createdAt", &kTime, "", RO},
    {"updatedAt", &kTime, "", RO},
    {"health", &ListOf<RecordOf<kPluginGRPCHealth>>, "", RO},
};

// For plugin, "-" takes the field out of the rule check and kAny accepts every JSON value, so
// nothing about its content is tested here.
constexpr Field kRoutingPluginFields[] = {
    {"id", &kInt, "", RO},
    {"name", &kText, kName},
    {"pluginId", &kInt},
    {"pluginType", &kText},
    {"reject", &kBool},
    {"createdAt", &kTime, "", RO},
    {"updatedAt", &kTime, "", RO},
    {"plugin", &kAny, "-", RO},
};

// Shares the embedded health check row with the routing rules, so a member added to
// kHealthCheckFields appears in both records at once.
constexpr Field kExternalRouteFields[] = {
    kHealthCheckMembers,
    {"id", &kInt, kId, RO},
    {"weight", &kInt},
    {"name", &kText, kName},
    {"baseURL", &kText},
    {"template", &kText},
    {"ipv4", &kText},
    {"ipv6", &kText},
    {"cname", &kText, "fqdn"},
    {"createdAt", &kTime, "", RO},
    {"updatedAt", &kTime, "", RO},
};

// The decoder wants the number while the rule sees its name: 1 is checked as "Leastutilized" and 9
// as "Unknown".
constexpr Field kTagRouteFields[] = {
    {"id", &kInt, kId, RO},
    {"name", &kText, kName},
    {"subdecision", &kSubdecision, "subdecision"},
    {"createdAt", &kTime, "", RO},
    {"updatedAt", &kTime, "", RO},
};

constexpr Field kASNRouteFields[] = {
    {"id", &kInt, kId, RO},
    {"name", &kText, kName},
    {"reject", &kBool},
    {"subdecision", &kSubdecision, "subdecision"},
    {"createdAt", &kTime, "", RO},
    {"updatedAt", &kTime, "", RO},
    {"asnTags", &ListOf<RecordOf<kASNTag>>},
};

// Both nested lists hold networks: a cidrTags row joins a cidr to a tag, a domainMaps row joins
// one to a domain name. The cidr rule stands in each of the two records, not here.
constexpr Field kCIDRRouteFields[] = {
    {"id", &kInt, kId, RO},
    {"name", &kText, kName},
    {"reject", &kBool},
    {"subdecision", &kSubdecision, "subdecision"},
    {"createdAt", &kTime, "", RO},
    {"updatedAt", &kTime, "", RO},
    {"cidrTags", &ListOf<RecordOf<kCIDRTag>>},
    {"domainMaps", &ListOf<RecordOf<kDomainMap>>},
};

constexpr Field kRegExpRouteFields[] = {
    {"id", &kInt, kId, RO},
    {"name", &kText, kName},
    {"reject", &kBool},
    {"subdecision", &kSubdecision, "subdecision"},
    {"createdAt", &kTime, "", RO},
    {"updatedAt", &kTime, "", RO},
    {"regExpTags", &ListOf<RecordOf<kRegExpTag>>},
};

// The decisionType is a plain integer with no enumeration attached, so a rule added to it would
// see digits and not a name.
constexpr Field kRejectRouteFields[] = {
    {"id", &kInt, kId, RO},
    {"name", &kText, kName},
    {"decisionID", &kInt},
    {"decisionType", &kInt},
    {"httpRejectAll", &kBool},
    {"httpRespURL", &kText, "url"},
    {"httpRespCode", &kInt},
    {"httpRespBody", &kText},
    {"httpRespHeaders", &kTextMap},
    {"dnsRejectAll", &kBool},
    {"dnsRespIPv4s", &kTexts},
    {"dnsRespIPv6s", &kTexts},
    {"dnsRespCNAME", &kText, "fqdn"},
    {"pluginResp", &kBool},
    {"createdAt", &kTime, "", RO},
    {"updatedAt", &kTime, "", RO},
};

constexpr Field kGeolocationRouteFields[] = {
    {"id", &kInt, kId, RO},
    {"name", &kText, kName},
    {"reject", &kBool},
    {"subdecision", &kSubdecision, "subdecision"},
    {"createdAt", &kTime, "", RO},
    {"updatedAt", &kTime, "", RO},
    {"geolocationTags", &ListOf<RecordOf<kGeolocationTag>>},
};

// A domain may hold a certificate whose extended information lists domains again. The decoder
// follows only what the body contains, so this loop in the types ends where the JSON does.
constexpr Field kDomainFields[] = {
    {"id", &kInt, kId, RO},
    {"fqdn", &kText, "fqdn-or-wildcard", OE},
    {"createdAt", &kTime, "", RO_OE},
    {"updatedAt", &kTime, "", RO_OE},
    {"certificate", &RecordOf<kCertificateTLS>},
};

constexpr Type kTagList = ListOf<RecordOf<kTag>>;
// A list of tag lists: [[a, b], [c]] holds two sets. A flat [a, b] of tag objects is refused,
// because an element must itself be an array or null.
constexpr Type kTagLists = ListOf<kTagList>;

// The keys of monitoringReasons are integers written as JSON strings, as in {"12": "text"}. The
// objectsInvalidated member is an object of integers here, but a single integer in
// InvalidationError, so the two rows cannot be shared.
constexpr Field kInvalidationFields[] = {
    {"id", &kInt, "", RO},
    {"executeTTL", &kDur},
    {"qrlGroupId", &kInt, "", RO},
    {"method", &kText},
    {"domains", &ListOf<RecordOf<kDomain>>},
    {"paths", &kTexts},
    {"headers", &kTextMap},
    {"tags", &kTagLists},
    {"monitorAgents", &kBool},
    {"monitoringReasons", &IntKeyedObjectOf<kText>, "", RO},
    {"agentErrorsCount", &kInt, "", RO},
    {"duration", &kDur, "", RO},
    {"state", &kInt, "", RO},
    {"kernosErrors", &kTexts, "", RO},
    {"keep", &kBool},
    {"name", &kText, kName},
    {"createdAt", &kTime, "", RO},
    {"updatedAt", &kTime, "", RO},
    {"objectsInvalidated", &ObjectOf<kInt>, "", RO},
    {"qrlGroup", &RecordOf<kQRLGroup>, "", OE},
    {"agentErrors", &ListOf<RecordOf<kInvalidationError>>, "", RO_OE},
    {"monitoredAgents", &ListOf<RecordOf<kAgentInvalidation>>, "", RO},
};

constexpr Field kFileFields[] = {
    {"id", &kInt, kId, RO},
    {"name", &kText, "filename"},
    {"dir", &kText, "", RO},
    {"branch", &kText, "", RO},
    {"label", &kText},
    {"gitRepoId", &kInt, "", RO},
    {"createdAt", &kTime, "", RO},
    {"updatedAt", &kTime, "", RO},
};

// CompileTimeout takes integer nanoseconds only: 30000000000 decodes as thirty seconds, while
// "30s" and 1.5 are refused. Changing it to kDur would accept both of those but turn null into an
// error.
constexpr Field kQRLGroupFields[] = {
    {"id", &kInt, kId, RO},
    {"name", &kText, kName},
    {"root", &kBool},
    {"trackLatest", &kBool},
    {"deployed", &kBool, "", RO},
    {"routingRulesId", &kInt, "", RO},
    {"createdAt", &kTime, "", RO},
    {"updatedAt", &kTime, "", RO},
    {"routingRules", &RecordOf<kRoutingRules>},
    {"gitConfig", &RecordOf<kGitConfig>},
    {"mainQRL", &RecordOf<kFileVersion>, "", RO},
    {"includes", &ListOf<RecordOf<kFileVersion>>, "", RO},
    {"agentStates", &ListOf<RecordOf<kQGState>>, "", RO},
    {"routerStates", &ListOf<RecordOf<kRouterState>>, "", RO},
    {"domains", &ListOf<RecordOf<kDomain>>},
    {"tagSets", &kTagLists},
    {"CompileTimeout", &kNanos, "", OE},
};

// The interval is integer nanoseconds as well, so one minute is 60000000000. The gitSHA has the
// same rule and message as the one in DeployBody.
constexpr Field kRollingUpgradeFields[] = {
    {"qrlGroupID", &kInt, "", RO},
    {"gitSHA", &kText, kGitRef},
    {"mainQRL", &RecordOf<kFileVersion>},
    {"includes", &ListOf<RecordOf<kFileVersion>>},
    {"agents", &ListOf<RecordOf<kRollingUpgradeAgent>>},
    {"interval", &kNanos},
    {"autoApply", &kBool},
    {"createdAt", &kTime, "", RO},
    {"updatedAt", &kTime, "", RO},
    {"pausedAt", &kTime, "", RO},
};

// A request sets id, type, flag and override; the remaining rows are read-only. The value is among
// them, whereas in ConfigValue, the row of a config set, it can be written.
constexpr Field kConfigFields[] = {
    {"id", &kInt},
    {"configSetID", &kInt, "", RO},
    {"hasOverride", &kBool, "", RO},
    {"type", &kText},
    {"name", &kText, "", RO},
    {"flag", &kText},
    {"override", &kText},
    {"value", &kText, "", RO},
    {"fallbackValue", &kText, "", RO_OE},
    {"fallbackConfigSetID", &kInt, "", RO},
    {"fallbackSetFrom", &kText, "", RO},
    {"dataType", &kText, "", RO_OE},
    {"setFrom", &kText, "", RO},
    {"default", &kText, "", RO_OE},
    {"description", &kText, "", RO_OE},
    {"overridable", &kBool, "", RO_OE},
    {"error", &kText, "", RO_OE},
    {"detected", &kTexts, "", RO},
    {"createdAt", &kTime, "", RO_OE},
    {"updatedAt", &kTime, "", RO_OE},
};

// The elements of components may be any JSON, but the member itself still has to be an array or
// null.
constexpr Field kConfigSetFields[] = {
    {"id", &kInt, kId, RO},
    {"name", &kText, kName},
    {"type", &kText},
    {"weight", &kInt},
    {"components", &ListOf<kAny>, "", RO},
    {"createdAt", &kTime, "", RO_OE},
    {"updatedAt", &kTime, "", RO_OE},
    {"configs", &ListOf<RecordOf<kConfigValue>>},
    {"tags", &kTagList},
};

// Of the three secrets only eabHmac is left out when written empty; eabKey and keyPair are written
// even then.
constexpr Field kACMEAccountFields[] = {
    {"id", &kInt, kId, RO},
    {"agentId", &kInt},
    {"name", &kText, kName},
    {"dirUrl", &kText, "url"},
    {"contact", &kText},
    {"tosUrl", &kText, "", RO},
    {"eabRequired", &kBool, "", RO},
    {"eabKey", &kText, "", kSecret},
    {"eabHmac", &kText, "", OE | kSecret},
    {"caStatus", &kText, "", RO},
    {"caaCheck", &kBool},
    {"caaIdent", &kText},
    {"kid", &kText, "", RO},
    {"keyPair", &kText, "", kSecret},
    {"createdAt", &kTime, "", RO_OE},
    {"updatedAt", &kTime, "", RO_OE},
};

constexpr Field kReqAcmeDirectoryURLFields[] = {
    {"agentId", &kInt},
    {"dirUrl", &kText, "url"},
};

constexpr Field kGitRepoFields[] = {
    {"id", &kInt, "", RO},
    {"name", &kText},
    {"url", &kText},
    {"authToken", &kText, "", kSecret},
    {"username", &kText},
    {"createdAt", &kTime, "", RO},
    {"updatedAt", &kTime, "", RO},
};

// An empty object and null both decode, since the decoder never reports a missing member. Presence
// is a matter for the rules, through "required".
constexpr Field kDeployBodyFields[] = {
    {"gitSHA", &kText, kGitRef},
};
// clang-format on

// Bound to a gateway record: its fields come from the record's description.
template <class M>
constexpr const Type* TypeOfMember() {
  // The match is on the exact C++ type, so an int or a vector member stops the build at the
  // static_assert. Its condition depends on M, so it fires only for a type that reaches the last
  // branch.
  if constexpr (std::is_same_v<M, std::string>) return &kText;
  else if constexpr (std::is_same_v<M, bool>) return &kBool;
  else if constexpr (std::is_same_v<M, std::int64_t>) return &kInt;
  else if constexpr (std::is_same_v<M, Duration>) return &kDur;
  else if constexpr (std::is_same_v<M, TextMap>) return &kTextMap;
  else static_assert(sizeof(M) == 0, "no body record type for this member type");
}

template <class T>
constexpr auto FieldsOf() {
  // Unfolds the tuple of bound members into one row each, in the same order: the member bound as
  // "retries" becomes {"retries", &kInt, "int,positive", 0}.
  return std::apply(
      [](const auto&... m) {
        // The flags of the JSON description and those of the schema are separate constants, so the
        // bit is translated, not copied. Only the omit-empty flag crosses over; another one on a
        // bound member would have to be mapped here before the schema shows it.
        return std::array<Field, sizeof...(m)>{
            Field{m.name, TypeOfMember<typename std::remove_cvref_t<decltype(m)>::Type>(), m.rules,
                  static_cast<std::uint8_t>(m.Is(json::kOmitEmpty) ? kOmitEmpty : 0)}...};
      },
      json::Record<T>::kMembers);
}

// A namespace-scope constant, because the record defined below keeps a span into it. A member
// added to the JSON description of the request turns up here without an edit, provided
// TypeOfMember knows its type.
constexpr auto kBasicInvalidationRequestFields = FieldsOf<BasicInvalidationRequest>();

// clang-format off
constexpr Field kAccessRightFields[] = {
    {"resourceType", &kText},
    {"read", &kBool},
    {"write", &kBool},
};

constexpr Field kUIDToRoleFields[] = {
    {"uid", &kText},
    {"roleID", &kInt},
};

// The first pass takes details as any JSON. Their real shape is tested by DecodeLocationDetails
// once the certificate's locationType is known.
constexpr Field kCertificateLocationDetailsFields[] = {
    {"details", &kAny, "", OE},
};

// The agents, routers and domains listed here can each hold a certificate again, so this record
// closes a loop that the types can only express through addresses.
constexpr Field kExtendedInformationFields[] = {
    {"linkedAgents", &ListOf<RecordOf<kAgent>>},
    {"possibleAgents", &ListOf<RecordOf<kAgent>>},
    {"linkedRouters", &ListOf<RecordOf<kRouter>>},
    {"possibleRouters", &ListOf<RecordOf<kRouter>>},
    {"linkedDomains", &ListOf<RecordOf<kDomain>>},
    {"possibleDomains", &ListOf<RecordOf<kDomain>>},
    {"possibleFQDNs", &kTexts},
};

// These names stand directly among the fields of RoutingRules and ExternalRoute, so a name added
// here must differ from theirs in more than letter case. The embedded row comes first in both
// records and would take the member.
constexpr Field kHealthCheckFields[] = {
    {"healthCheckMethod", &kText},
    {"healthCheckPath", &kText},
    {"healthCheckStatus", &kInt},
    {"healthCheckWindowSize", &kInt},
    {"healthCheckThreshold", &kInt},
    {"healthCheckStartHealthy", &kBool},
    {"healthCheckInterval", &kDur},
    {"healthCheckVerifyTLS", &kBool},
    {"healthCheckTimeout", &kDur},
    {"healthCheckHeaders", &kTextMap},
};

constexpr Field kPluginGRPCHealthFields[] = {
    {"routerId", &kInt},
    {"pluginGRPCId", &kInt},
    {"lastConnError", &kText, "", RO},
    {"lastReqError", &kText, "", RO},
    {"lastConnErrorAt", &kTime, "", RO},
    {"lastReqErrorAt", &kTime, "", RO},
    {"connected", &kBool, "", RO},
    {"updatedAt", &kTime},
};

// The tag can be given by tagId and as a nested record. Each row is checked on its own, so these
// lists do not ensure that the two agree.
constexpr Field kASNTagFields[] = {
    {"asnRouteId", &kInt, "", RO},
    {"asn", &kInt, kCount},
    {"tagId", &kInt, kCount},
    {"weight", &kInt, kCount},
    {"tag", &RecordOf<kTag>},
};

constexpr Field kCIDRTagFields[] = {
    {"cidrRouteId", &kInt, "", RO},
    {"cidr", &kText, "cidr"},
    {"tagId", &kInt, kCount},
    {"weight", &kInt, kCount},
    {"tag", &RecordOf<kTag>},
};

constexpr Field kDomainMapFields[] = {
    {"cidrRouteId", &kInt, "", RO},
    {"fqdn", &kText, "fqdn"},
    {"cidr", &kText, "cidr"},
};

constexpr Field kRegExpTagFields[] = {
    {"regExpRouteId", &kInt, "", RO},
    {"regExp", &kText, "regexp"},
    {"header", &kText},
    {"tagId", &kInt, kCount},
    {"weight", &kInt, kCount},
    {"tag", &RecordOf<kTag>},
};

// This locationType is a kind of place, from 1 for City to 4 for Continent as EnumerationText
// names them. It is unrelated to the certificate's locationType, which picks a details record.
constexpr Field kGeolocationTagFields[] = {
    {"geolocationRouteId", &kInt, "", RO},
    {"locationName", &kText},
    {"locationType", &kGeolocationType, "location-type"},
    {"geonameId", &kInt, kCount},
    {"tagId", &kInt, kCount},
    {"weight", &kInt, kCount},
    {"tag", &RecordOf<kTag>},
};

constexpr Field kInvalidationErrorFields[] = {
    {"id", &kInt, "", RO},
    {"invalidationId", &kInt, "", RO},
    {"agentName", &kText, "", RO},
    {"host", &kText, "", RO},
    {"path", &kText, "", RO},
    {"statusCode", &kInt, "", RO},
    {"error", &kText, "", RO},
    {"objectsInvalidated", &kInt},
    {"createdAt", &kTime, "", RO},
    {"updatedAt", &kTime, "", RO},
    {"method", &kText, "", RO},
};

constexpr Field kAgentInvalidationFields[] = {
    {"invalidationId", &kInt},
    {"agentId", &kInt},
    {"sequenceNumber", &kInt},
    {"agent", &RecordOf<kAgent>},
};

// The mainQRL is a path text here, but a FileVersion record in QRLGroup and RollingUpgrade. The
// exclude member holds all its expressions in one string, not in a JSON array.
constexpr Field kGitConfigFields[] = {
    {"qrlGroupID", &kInt, "", RO},
    {"gitRepoId", &kInt},
    {"dir", &kText, kRepoPath},
    {"branch", &kText, kGitRef},
    {"mainQRL", &kText, kRepoPath},
    {"exclude", &kText, "regexps~Must be a comma-separated list of at most 200 valid regular expressions."},
    {"createdAt", &kTime, "", RO},
    {"updatedAt", &kTime, "", RO},
};

// Only description and source can be set by a request. The other rows are read-only, yet still
// have to hold the right type when a body sends them back.
constexpr Field kFileVersionFields[] = {
    {"fileId", &kInt, "", RO},
    {"name", &kText, "", RO},
    {"description", &kText},
    {"label", &kText, "", RO},
    {"version", &kInt, "", RO},
    {"source", &kText},
    {"sha", &kText, "", RO},
    {"dir", &kText, "", RO},
    {"gitSHA", &kText, "", RO},
    {"createdAt", &kTime, "", RO},
};

// No row is marked read-only here; that mark stands on the agentStates row of QRLGroup, which
// holds these records.
constexpr Field kQGStateFields[] = {
    {"qrlGroupId", &kInt},
    {"agentId", &kInt},
    {"deployed", &kBool},
    {"error", &kText},
    {"retries", &kInt},
    {"sha", &kText},
    {"rollingUpgrade", &kInt},
    {"lastFailed", &kTime},
    {"lastRetry", &kTime},
    {"deployedAt", &kTime},
};

constexpr Field kRouterStateFields[] = {
    {"qrlGroupId", &kInt},
    {"routerId", &kInt},
    {"deployedAt", &kTime},
};

// The spelling qrlGroupID differs from the qrlGroupId of QGState. Reading ignores letter case, but
// error texts show the name as declared, so evening the two out changes what is shown.
constexpr Field kRollingUpgradeAgentFields[] = {
    {"qrlGroupID", &kInt},
    {"agentID", &kInt},
    {"position", &kInt},
    {"status", &kInt},
    {"error", &kText},
    {"startedAt", &kTime, "", RO},
    {"completedAt", &kTime, "", RO},
};

constexpr Field kConfigValueFields[] = {
    {"configSetID", &kInt, "", RO},
    {"flag", &kText},
    {"value", &kText},
    {"overridable", &kBool, "", RO_OE},
    {"dataType", &kText, "", RO_OE},
    {"description", &kText, "", RO_OE},
};

// The accessLevel is of the byte kind: 255 decodes, 256 and -1 do not. The mbps value takes any
// number, with or without a fraction.
constexpr Field kAgentFields[] = {
    {"id", &kInt, kId, RO},
    {"name", &kText, "", RO},
    {"uptimeSeconds", &kInt, "", RO},
    {"privateTokenId", &kInt, "", RO},
    {"tolmereVersion", &kText, "", RO},
    {"tolmereState", &kText, "", RO},
    {"agentVersion", &kText, "", RO},
    {"state", &kInt, "", RO},
    {"stopRouting", &kBool},
    {"mbps", &kNumber, "", RO},
    {"lastStateChange", &kTime, "", RO},
    {"lastHB", &kTime, "", RO},
    {"createdAt", &kTime, "", RO},
    {"updatedAt", &kTime, "", RO},
    {"sha", &kText, "", RO},
    {"configSHA", &kText, "", RO},
    {"tags", &kTagList},
    {"staticTags", &kTagList},
    {"loadedQRLs", &ListOf<RecordOf<kLoadedQRL>>, "", RO},
    {"certificate", &RecordOf<kCertificateTLS>},
    {"config", &RecordOf<kAgentConfig>, "", RO},
    {"accessLevel", &kByte, "", RO},
};

constexpr Field kRouterFields[] = {
    {"id", &kInt, kId, RO},
    {"name", &kText, "", RO},
    {"uptimeSeconds", &kInt, "", RO},
    {"privateTokenId", &kInt, "", RO},
    {"accessLevel", &kByte, "", RO},
    {"sha", &kText, "", RO},
    {"configSHA", &kText, "", RO},
    {"routerVersion", &kText, "", RO},
    {"state", &kInt, "", RO},
    {"lastStateChange", &kTime, "", RO},
    {"lastHB", &kTime, "", RO},
    {"createdAt", &kTime, "", RO},
    {"updatedAt", &kTime, "", RO},
    {"config", &RecordOf<kRouterConfig>, "", RO},
    {"tags", &kTagList},
    {"staticTags", &kTagList, "", RO},
    {"certificate", &RecordOf<kCertificateTLS>},
    {"routingHealth", &ListOf<RecordOf<kRoutingHealth>>, "", RO},
};

// The label is a boolean here, while File and FileVersion have a text under the same name.
constexpr Field kLoadedQRLFields[] = {
    {"agentId", &kInt},
    {"name", &kText},
    {"label", &kBool},
    {"qrlName", &kText},
    {"temp", &kText},
    {"status", &kText},
    {"state", &kText},
    {"busy", &kNumber},
};

// The probe settings are left out when written empty, so a missing utilizationProbeTLSVerify
// stands for false and a missing utilizationProbeTimeout for a zero duration.
constexpr Field kAgentConfigFields[] = {
    {"agentId", &kInt},
    {"baseURL", &kText},
    {"latitude", &kNumber},
    {"longitude", &kNumber},
    {"ipv4", &kText},
    {"ipv6", &kText},
    {"cname", &kText},
    {"tolmereHost", &kText, "", RO},
    {"tolmerePort", &kInt, "", RO},
    {"maxMbpsHard", &kNumber},
    {"nics", &kText},
    {"utilizationProbeURL", &kText, "", OE},
    {"utilizationProbeMethod", &kText, "", OE},
    {"utilizationProbeTimeout", &kDur, "", OE},
    {"utilizationProbeInterval", &kDur, "", OE},
    {"utilizationProbeTLSVerify", &kBool, "", OE},
    {"secureCreateFSPerms", &kBool},
    {"secureCreateFSGroup", &kText},
};

// The SOA times are durations like the others, so a bare 3600 means 3600 nanoseconds and not an
// hour.
constexpr Field kRouterConfigFields[] = {
    {"routerId", &kInt},
    {"latitude", &kNumber},
    {"longitude", &kNumber},
    {"dnsRouting", &kBool},
    {"httpRouting", &kBool},
    {"httpsRouting", &kBool},
    {"mgmtEnabled", &kBool},
    {"mgmtPort", &kInt},
    {"mgmtHost", &kText},
    {"httpPort", &kInt},
    {"httpHost", &kText},
    {"httpsPort", &kInt},
    {"httpsHost", &kText},
    {"dnsPort", &kInt},
    {"dnsHost", &kText},
    {"requestLog", &kBool},
    {"proxyHeaders", &kBool},
    {"historyReaperInterval", &kDur},
    {"ipv4", &kText},
    {"ipv6", &kText},
    {"endpointGrace", &kBool},
    {"soaTTL", &kDur},
    {"ns", &kText},
    {"soaMasterNS", &kText},
    {"soaContact", &kText},
    {"soaRefresh", &kDur},
    {"soaRetry", &kDur},
    {"soaMinimum", &kDur},
    {"soaExpire", &kDur},
    {"secureCreateFSPerms", &kBool},
};

// The healthy member is an integer, so true is refused for it, whereas grace is a real boolean.
constexpr Field kRoutingHealthFields[] = {
    {"routerId", &kInt},
    {"routerName", &kText, "", OE},
    {"agentId", &kInt},
    {"agentName", &kText, "", OE},
    {"domainId", &kInt},
    {"domainName", &kText},
    {"method", &kText},
    {"url", &kText},
    {"expectedStatus", &kInt},
    {"grace", &kBool},
    {"windowSize", &kInt},
    {"healthy", &kInt},
    {"threshold", &kInt},
    {"utilizationMbps", &kNumber},
    {"score", &kNumber},
    {"state", &kInt},
    {"lastError", &kText},
    {"avgProbeTime", &kDur},
    {"started", &kTime},
    {"updatedAt", &kTime},
};

// The details of a certificate kept in the database (and, for ACME, issued
// into it) or on the agents' disks.
constexpr Field kCertificateDatabaseDetailsFields[] = {
    {"certificate", &kText},
    {"privateKey", &kText},
    {"separatePrivateKey", &kBool},
};

constexpr Field kCertificateDiskDetailsFields[] = {
    {"certificatePath", &kText},
    {"privateKeyPath", &kText},
    {"separatePrivateKey", &kBool},
};

// ACME certificates are issued into the database: their details are the database's.
constexpr std::span<const Field> kCertificateACMEDetailsFields = kCertificateDatabaseDetailsFields;
// clang-format on

}  // namespace

// For Tag this writes constexpr RecordSchema kTag{"Tag", kTagFields}. A listed name without its
// field array does not compile, so a new record needs both the list entry and the array. The
// record keeps a span into the array and copies nothing.
#define APIGW_DS_DEFINE_RECORD(Name) constexpr RecordSchema k##Name{#Name, k##Name##Fields};
// Expanded outside the unnamed namespace because other files refer to these objects. A constexpr
// variable alone would be internal to this file; the extern declarations in record_schema.hpp give
// it external linkage, so that include has to come before this line.
APIGW_DS_RECORDS(APIGW_DS_DEFINE_RECORD)
#undef APIGW_DS_DEFINE_RECORD

namespace {

#define APIGW_DS_RECORD_ADDRESS(Name) &k##Name,
// Built from the same list as the definitions, so a record cannot be defined and then forgotten
// here.
constexpr const RecordSchema* kAll[] = {APIGW_DS_RECORDS(APIGW_DS_RECORD_ADDRESS)};
#undef APIGW_DS_RECORD_ADDRESS

}  // namespace

const RecordSchema* FindRecord(std::string_view name) {
  // An exact, case-sensitive match on the bare name: "Tag" is found, "tag" and "ds.Tag" are not.
  // Names cannot repeat, since listing one twice would define the same object twice.
  const auto* it =
      std::find_if(std::begin(kAll), std::end(kAll), [&](const RecordSchema* r) { return r->name == name; });
  return it == std::end(kAll) ? nullptr : *it;
}

// The span refers to a static array, so a caller may keep it for the whole run.
std::span<const RecordSchema* const> AllRecords() { return kAll; }

const RecordSchema* CertificateDetailsFor(std::int64_t locationType) {
  // The decoder passes 0 for a certificate without a location type; that ends in the default, and
  // the details stay as any JSON. Type 3 returns a record with its own name, although its fields
  // are those of type 1.
  switch (locationType) {
    case 1: return &kCertificateDatabaseDetails;
    case 2: return &kCertificateDiskDetails;
    case 3: return &kCertificateACMEDetails;
    default: return nullptr;
  }
}

std::string_view EnumerationText(Enumeration e, std::int64_t v) {
  // The value is the index, so the order is part of the meaning: 0 is Healthy, 3 is Weight and 5
  // is Score. A name inserted in the middle would rename all the values after it.
  static constexpr std::array<std::string_view, 6> kSubdecisions = {"Healthy", "Leastutilized", "Random",
                                                                    "Weight",  "N/A",           "Score"};
  // The values start at 1, so the empty first entry only fills index 0: 1 gives City and 4 gives
  // Continent.
  static constexpr std::array<std::string_view, 5> kLocationTypes = {"", "City", "Subdivision", "Country", "Continent"};
  switch (e) {
    case Enumeration::Subdecision:
      // The sign is tested before the cast, since a negative value would turn into a huge index.
      // Values outside the table, such as -1 and 6, read as "Unknown".
      if (v >= 0 && v < static_cast<std::int64_t>(kSubdecisions.size()))
        return kSubdecisions[static_cast<std::size_t>(v)];
      return "Unknown";
    case Enumeration::GeolocationType:
      // Starting at 1 keeps the empty filler from being returned: 0, the value of an unset field,
      // gives "Unknown".
      if (v >= 1 && v < static_cast<std::int64_t>(kLocationTypes.size()))
        return kLocationTypes[static_cast<std::size_t>(v)];
      return "Unknown";
    // A plain integer has no names and gives an empty text. As there is no default label,
    // compilers that check switches over enums can warn when a new enumerator is not handled here.
    case Enumeration::none: break;
  }
  return {};
}

}  // namespace apigw::ds
