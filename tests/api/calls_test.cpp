/*
 * Pins the paths that Calls builds, as plain strings and without sending a request. Each test
 * makes one builder with a version and compares what its methods return with the full expected
 * path: optional ids first, then statistics, grouped errors, the callback's version and route
 * templates. Since version and ids go in as given, the same methods yield both real paths and
 * templates.
 */
#include "api/calls.hpp"

#include <gtest/gtest.h>

namespace apigw::api {
namespace {

TEST(Calls, OptionalPartsAreLeftOutWithTheirSlash) {
  const Calls c{.version = "v1"};
  // got owns its string, so the results live in the table until the loop compares them.
  struct Case {
    std::string got;
    std::string_view want;
  } cases[] = {
      {c.Accounts(), "/api/v1/accounts"},
      {c.Accounts("7"), "/api/v1/accounts/7"},
      {c.AccountsLock("7"), "/api/v1/accounts/7/lock"},
      {c.AccountsAttributes(), "/api/v1/accounts/attributes"},
      {c.Certificates(), "/api/v1/certificates/tls"},
      {c.Certificates("3"), "/api/v1/certificates/tls/3"},
      {c.CertificatesAcmeRevoke("3"), "/api/v1/certificates/tls/3/acme/revoke"},
      // The same method serves the collection and the item.
      {c.QRLGroupsCompile(), "/api/v1/qrlgroups/compile"},
      {c.QRLGroupsCompile("9"), "/api/v1/qrlgroups/9/compile"},
      {c.FileVersions("4"), "/api/v1/files/4/versions"},
      {c.FileVersions("4", "2"), "/api/v1/files/4/versions/2"},
      {c.QRLGroupsDeployLogs("9"), "/api/v1/qrlgroups/9/deploylogs"},
      {c.QRLGroupsDeployLogs("9", "11"), "/api/v1/qrlgroups/9/deploylogs/11"},
      {c.AuthImpersonateOrg("12"), "/api/v1/auth/impersonate/org/12"},
      {c.GeolocationRoutesLookup(), "/api/v1/geolocationroutes/location/lookup"},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.got, tc.want);
}

TEST(Calls, StatisticsTakeAnIdAndAnAggregation) {
  const Calls c{.version = "v1"};
  EXPECT_EQ(c.AgentsStats(), "/api/v1/agents/stats");
  // The empty id only holds its place so that an aggregation can follow; it must leave no "//"
  // behind.
  EXPECT_EQ(c.AgentsStats("", "day"), "/api/v1/agents/stats/day");
  EXPECT_EQ(c.AgentsStats("5"), "/api/v1/agents/5/stats");
  EXPECT_EQ(c.AgentsStats("5", "day"), "/api/v1/agents/5/stats/day");
  EXPECT_EQ(c.QRLGroupsStats("5", "hour"), "/api/v1/qrlgroups/5/stats/hour");
  EXPECT_EQ(c.DomainsStats("", "hour"), "/api/v1/domains/stats/hour");
  EXPECT_EQ(c.Stats(), "/api/v1/stats");
  EXPECT_EQ(c.Stats("day"), "/api/v1/stats/day");
  // The fixed statistics paths are their own methods, not aggregations.
  EXPECT_EQ(c.StatsMem(), "/api/v1/stats/mem");
  EXPECT_EQ(c.AgentsCPUStats("5"), "/api/v1/agents/5/stats/cpu");
}

TEST(Calls, InvalidationErrorsGroupedByAnyNonEmptyArgument) {
  const Calls c{.version = "v1"};
  EXPECT_EQ(c.InvalidationErrors("8"), "/api/v1/invalidations/8/errors");
  // An empty argument means the same as one left out.
  EXPECT_EQ(c.InvalidationErrors("8", ""), "/api/v1/invalidations/8/errors");
  EXPECT_EQ(c.InvalidationErrors("8", "1"), "/api/v1/invalidations/8/errors-grouped");
  // The value is not read as a flag: "1" and "true" give the same path.
  EXPECT_EQ(c.InvalidationErrors("8", "true"), "/api/v1/invalidations/8/errors-grouped");
}

TEST(Calls, OrgsCallbackVersionReplacesTheBuildersOwn) {
  const Calls c{.version = "v1"};
  EXPECT_EQ(c.OrgsCallback("12"), "/api/v1/orgs/12/callback");
  EXPECT_EQ(c.OrgsCallback("12", "v2"), "/api/v2/orgs/12/callback");
  EXPECT_EQ(c.OrgsCallback("_ID_", "v1"), "/api/v1/orgs/_ID_/callback");
  // An empty id drops out with its slash while the version still applies.
  EXPECT_EQ(c.OrgsCallback("", "v3"), "/api/v3/orgs/callback");
  // Only the callback takes a version; the builder itself is unchanged.
  EXPECT_EQ(c.Orgs("12"), "/api/v1/orgs/12");
}

TEST(Calls, RegistrationVersionGivesPathTemplates) {
  // Braces must come through unescaped for the result to serve as a route pattern; the digits
  // expression below keeps its brackets and plus sign too.
  const Calls c{.version = "{apiVersion}"};
  EXPECT_EQ(c.Accounts("{id}"), "/api/{apiVersion}/accounts/{id}");
  EXPECT_EQ(c.RoutersStats("{id}", "{aggr}"), "/api/{apiVersion}/routers/{id}/stats/{aggr}");
  EXPECT_EQ(c.AuthImpersonateOrg("{id:[0-9]+}"), "/api/{apiVersion}/auth/impersonate/org/{id:[0-9]+}");
}

}  // namespace
}  // namespace apigw::api
