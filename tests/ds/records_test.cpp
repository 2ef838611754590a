// The record descriptions are data; these checks keep the data sound, so a
// typo in a rule name or a member name shadowed by another cannot ship.
#include "ds/record_schema.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ds/basic_invalidation.hpp"
#include "ds/rule_check.hpp"
#include "ds/rules.hpp"
#include "json/lookup.hpp"
#include "json/parse.hpp"

namespace apigw::ds {
namespace {

// Flattens a record into the members a JSON body can name. An embedded field is replaced, in its
// place, by the members of its record, to any depth. The pointers lead into the descriptions
// themselves, so they are valid only as long as those are.
std::vector<const Field*> Members(const RecordSchema& r) {
  std::vector<const Field*> out;
  for (const Field& f : r.fields) {
    if (f.Is(kEmbedded)) {
      // An embedded field must have a record behind its type; this is dereferenced without a
      // check.
      auto inner = Members(*f.type->record);
      out.insert(out.end(), inner.begin(), inner.end());
    } else {
      out.push_back(&f);
    }
  }
  return out;
}

// Calls fn for the type and then for each element type inwards, so a list of lists of records
// gives three calls. It stops at a record and does not enter its fields. That keeps it finite,
// since records can contain each other in a circle, as certificates and agents do.
void ForEachType(const Type& t, const std::function<void(const Type&)>& fn) {
  fn(t);
  if (t.element != nullptr) ForEachType(*t.element, fn);
}

TEST(Records, EveryBodyRecordOfTheRouteTableExists) {
  for (const char* name : {"Account",
                           "SelectOrgRequest",
                           "MFACodeRequest",
                           "Perm",
                           "Role",
                           "Org",
                           "IDP",
                           "PrivateToken",
                           "SharedToken",
                           "CertificateTLS",
                           "Tag",
                           "RouterTrace",
                           "RoutingRules",
                           "PluginGRPC",
                           "RoutingPlugin",
                           "ExternalRoute",
                           "TagRoute",
                           "ASNRoute",
                           "CIDRRoute",
                           "RegExpRoute",
                           "RejectRoute",
                           "GeolocationRoute",
                           "Domain",
                           "BasicInvalidationRequest",
                           "Invalidation",
                           "File",
                           "QRLGroup",
                           "RollingUpgrade",
                           "Config",
                           "ConfigSet",
                           "ACMEAccount",
                           "ReqAcmeDirectoryURL",
                           "GitRepo"}) {
    const RecordSchema* r = FindRecord(name);
    // Stops the test here because the next lines dereference the pointer.
    ASSERT_NE(r, nullptr) << name;
    // Catches a lookup that finds a description but the wrong one.
    EXPECT_EQ(r->name, name);
    // Unknown members are skipped in decoding, so a record without fields would let any object
    // through unchecked.
    EXPECT_FALSE(r->fields.empty()) << name;
  }
  EXPECT_EQ(FindRecord("account"), nullptr);  // names are exact
  EXPECT_EQ(FindRecord(""), nullptr);
}

TEST(Records, NamesAreUniqueAndNestedRecordsAreListed) {
  std::set<std::string_view> names;
  const auto all = AllRecords();
  for (const RecordSchema* r : all) {
    // The insertion reports false when the name is already in the set, which is how a duplicate
    // shows.
    EXPECT_TRUE(names.insert(r->name).second) << "twice: " << r->name;
    for (const Field& f : r->fields) {
      ForEachType(*f.type, [&](const Type& t) {
        if (t.kind == Kind::record) {
          // A failed ASSERT returns from the lambda only, so the remaining types and fields are
          // still visited.
          ASSERT_NE(t.record, nullptr) << r->name << "." << f.name;
          // Compared by address: a second description with the same content does not count as
          // listed.
          EXPECT_NE(std::find(all.begin(), all.end(), t.record), all.end()) << t.record->name << " not listed";
        }
        // Both kinds need the type of what they contain, or their elements could not be checked.
        if (t.kind == Kind::list || t.kind == Kind::object) {
          ASSERT_NE(t.element, nullptr) << r->name << "." << f.name;
        }
      });
    }
  }
  // The loop notices an absent record only if a listed one nests it, so this one is asked for
  // directly.
  EXPECT_NE(std::find(all.begin(), all.end(), &kDeployBody), all.end());
}

// Names match without regard to case, so two members differing only in case would both claim one
// JSON member. The comparison runs on the flattened list and thus also finds a clash between a
// record's own member and an embedded one.
TEST(Records, NoTwoMembersOfARecordMatchTheSameName) {
  for (const RecordSchema* r : AllRecords()) {
    const auto members = Members(*r);
    for (std::size_t i = 0; i < members.size(); ++i) {
      // Starting at i + 1 takes each pair once and never compares a member with itself.
      for (std::size_t j = i + 1; j < members.size(); ++j) {
        EXPECT_FALSE(json::MemberNameMatches(members[i]->name, members[j]->name))
            << r->name << ": " << members[i]->name << " and " << members[j]->name;
      }
    }
  }
}

TEST(Records, EveryRuleIsKnownAndOnAFieldItCanRead) {
  // Comes before the first ApplyRule, since custom rules have to be known by then.
  SetupCustomValidators();
  for (const RecordSchema* r : AllRecords()) {
    for (const Field* f : Members(*r)) {
      // An empty text and "-" both mean there is nothing to check, so the kind of such a field is
      // free.
      if (f->rules.empty() || f->rules == "-") continue;
      EXPECT_TRUE(f->type->kind == Kind::integer || f->type->kind == Kind::byte || f->type->kind == Kind::text)
          << r->name << "." << f->name << " has rules on a kind they cannot read";
      std::string_view rules = f->rules;
      while (!rules.empty()) {
        // Takes one item per turn. For "required,fqdn" the comma is at 8, leaving "fqdn" for the
        // next turn; there no comma is found, the item is all that remains, and the empty rest
        // ends the loop.
        const auto comma = rules.find(',');
        std::string_view item = rules.substr(0, comma);
        rules = comma == std::string_view::npos ? std::string_view() : rules.substr(comma + 1);
        // Cuts off everything from the tilde on, leaving the rule alone. Without a tilde the item
        // stays whole.
        item = item.substr(0, item.find('~'));
        // Skipped because it is not looked up through ApplyRule here.
        if (item == "required") continue;
        // Only whether there is an answer counts, not what it is: "x" may well break the rule, but
        // an unknown rule gives no answer at all.
        EXPECT_TRUE(ApplyRule(item, "x").has_value()) << r->name << "." << f->name << ": unknown rule " << item;
      }
    }
  }
}

TEST(Records, HealthCheckMembersStandInTheRoutes) {
  for (const char* name : {"RoutingRules", "ExternalRoute"}) {
    // Uses the flattened list, as the routes hold these members through an embedded record and not
    // in their own fields.
    const auto members = Members(*FindRecord(name));
    const bool found =
        std::any_of(members.begin(), members.end(), [](const Field* f) { return f->name == "healthCheckInterval"; });
    EXPECT_TRUE(found) << name;
  }
}

TEST(Records, CertificateDetailsByLocationType) {
  ASSERT_NE(CertificateDetailsFor(1), nullptr);
  ASSERT_NE(CertificateDetailsFor(2), nullptr);
  ASSERT_NE(CertificateDetailsFor(3), nullptr);
  // The numbers on either side of 1 to 3 have no description, and null says so.
  EXPECT_EQ(CertificateDetailsFor(0), nullptr);
  EXPECT_EQ(CertificateDetailsFor(4), nullptr);
  // The first fields differ between types 1 and 2, so swapping the two descriptions would fail
  // here.
  EXPECT_EQ(CertificateDetailsFor(1)->fields.front().name, "certificate");
  EXPECT_EQ(CertificateDetailsFor(2)->fields.front().name, "certificatePath");
}

// Ties each number to its text and tries both sides of the range. Subdecision ends at 5, so 6 and
// -1 fall back to "Unknown"; for GeolocationType, 0 is itself "Unknown" and 4 is the last with a
// text of its own.
TEST(Records, EnumerationTexts) {
  EXPECT_EQ(EnumerationText(Enumeration::Subdecision, 0), "Healthy");
  EXPECT_EQ(EnumerationText(Enumeration::Subdecision, 4), "N/A");
  EXPECT_EQ(EnumerationText(Enumeration::Subdecision, 5), "Score");
  EXPECT_EQ(EnumerationText(Enumeration::Subdecision, 6), "Unknown");
  EXPECT_EQ(EnumerationText(Enumeration::Subdecision, -1), "Unknown");
  EXPECT_EQ(EnumerationText(Enumeration::GeolocationType, 0), "Unknown");
  EXPECT_EQ(EnumerationText(Enumeration::GeolocationType, 1), "City");
  EXPECT_EQ(EnumerationText(Enumeration::GeolocationType, 4), "Continent");
  EXPECT_EQ(EnumerationText(Enumeration::GeolocationType, 5), "Unknown");
}

// The basic invalidation body is a gateway record: its body fields come from
// its description, and its rules run on the decoded record rather than on the
// JSON. Both ways must name the same first failure.
TEST(Records, BasicInvalidationRulesOnTheRecordMatchTheBodyCheck) {
  const RecordSchema* record = FindRecord("BasicInvalidationRequest");
  ASSERT_NE(record, nullptr);
  for (const char* body : {
           R"({"domain":"example.com","method":"ban","path":"/"})",
           R"({"method":"ban","path":"/"})",
           R"({"domain":"a..b","method":"ban","path":"/"})",
           R"({"domain":"example.com","path":"/"})",
           R"({"domain":"example.com","method":"ban"})",
           R"({"domain":"example.com","method":"ban","path":"/","retries":-1})",
           R"({"domain":"example.com","method":"ban","path":"/","retries":7,"broadcast":true})",
           R"({"DOMAIN":"x_y","METHOD":"","path":"/"})",
           R"(null)",
       }) {
    auto v = json::Parse(body);
    ASSERT_TRUE(v) << body;
    const RuleCheck check = CheckRecord(*v, *record);
    // Stays empty when the body passes, which is also what the check on the record has to return
    // then.
    std::optional<std::string> want;
    // Only the first failure is compared, so both ways must run their rules in the same order.
    if (!check.Ok()) want = check.failures.front().message;
    auto parsed = ParseBasicInvalidationRequest(body);
    // Bodies that break a rule must still parse, even null, because the rules are applied in a
    // separate step.
    ASSERT_TRUE(parsed) << body;
    EXPECT_EQ(CheckBasicInvalidationRequest(*parsed), want) << body;
  }
}

}  // namespace
}  // namespace apigw::ds
