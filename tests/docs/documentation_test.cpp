// Filling the document template, and the gateway's own documentation record.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "docs/documentation.hpp"

namespace apigw::docs {
namespace {

namespace bj = boost::json;

// Checks how Fill puts the values of a Documentation into its template, and how ReadDoc finds a
// registered one by name. This small template holds the six placeholders in the three forms used
// here: plain, escaped and marshalled. The first tests feed it through Doc and compare or parse
// the result; the last ones do the same with the gateway's own record and its usage text.
// Registration must come before ReadDoc, which falls back to the raw template when filling fails.
constexpr std::string_view kTemplate =
    R"({"schemes": {{ marshal .Schemes }},"info":{"description":"{{escape .Description}}","title":"{{.Title}}",)"
    R"("version":"{{.Version}}"},"host":"{{.Host}}","basePath":"{{.BasePath}}"})";

// Builds a complete record in which only the template and description vary. The tests pass
// templates with static storage, so the text outlives the record.
Documentation Doc(std::string_view tpl, std::string description = "text") {
  return Documentation{.version = "2.5",
                       .host = "gw.example:8002",
                       .basePath = "/api/v1",
                       .schemes = {"https", "http"},
                       .title = "T",
                       .description = std::move(description),
                       .infoInstanceName = "test",
                       .swaggerTemplate = tpl};
}

TEST(Fill, ReplacesTheSixPlaceholders) {
  auto filled = Fill(Doc(kTemplate));
  ASSERT_TRUE(filled) << filled.error().Message();
  // The space after "schemes": belongs to the template and stays; the marshalled array itself has
  // none.
  EXPECT_EQ(*filled, R"({"schemes": ["https","http"],"info":{"description":"text","title":"T","version":"2.5"},)"
                     R"("host":"gw.example:8002","basePath":"/api/v1"})");
}

// An empty host removes the whole member together with its following comma, which keeps the JSON
// valid.
TEST(Fill, LeavesOutAnEmptyHost) {
  auto doc = Doc(kTemplate);
  doc.host = "";
  EXPECT_EQ(Fill(doc).value(),
            R"({"schemes": ["https","http"],"info":{"description":"text","title":"T","version":"2.5"},)"
            R"("basePath":"/api/v1"})");
  // Elsewhere, and as a last member that cannot go without its comma, an empty value is written as it is.
  doc.swaggerTemplate = R"({"x":"{{.Host}}","host":"{{.Host}}"})";
  EXPECT_EQ(Fill(doc).value(), R"({"x":"","host":""})");
}

TEST(Fill, DescriptionStaysOneJsonString) {
  // Covers line breaks, tabs, quotes, backslashes, control characters, markup, and text that looks
  // like a placeholder.
  const std::string texts[] = {
      "line one\nline two",      "a\ttab", R"(say "hi")", R"(C:\path and \n literally)", std::string("bell\x07\r"),
      "<b>&amp;</b> {{.Title}}",
  };
  for (const auto& text : texts) {
    auto filled = Fill(Doc(kTemplate, text));
    ASSERT_TRUE(filled) << text;
    boost::system::error_code ec;
    // The error code overload does not throw, so a failure can print the filled text.
    const bj::value v = bj::parse(*filled, ec);
    ASSERT_FALSE(ec) << *filled;
    // Read back, the text is exactly what went in; a placeholder inside a value is not expanded.
    EXPECT_EQ(v.at("info").at("description").as_string(), text);
  }
}

TEST(Fill, RefusesBrokenTemplates) {
  // In turn: a placeholder that is never closed, a field that does not exist, and a function that
  // is not known.
  for (std::string_view bad : {R"({"a":"{{.Title"})", R"({"a":"{{.Nope}}"})", R"({"a":"{{ printf .Title }}"})"}) {
    EXPECT_FALSE(Fill(Doc(bad))) << bad;
  }
}

TEST(ReadDoc, ServesTheUnfilledTemplateWhenFillingFails) {
  // Static, so both records still exist after the test for the registry that was handed them.
  static const Documentation good = [] {
    auto d = Doc(kTemplate);
    d.infoInstanceName = "good";
    return d;
  }();
  static const Documentation broken = [] {
    auto d = Doc(R"({"title":"{{.Title}}","x":"{{.Unknown}}"})");
    d.infoInstanceName = "broken";
    return d;
  }();
  Register(good);
  Register(broken);
  EXPECT_EQ(ReadDoc("good").value(), Fill(good).value());
  // Even the valid {{.Title}} comes back untouched: the fallback is the whole template, not a
  // half-filled one.
  EXPECT_EQ(ReadDoc("broken").value(), R"({"title":"{{.Title}}","x":"{{.Unknown}}"})");
  EXPECT_FALSE(ReadDoc("never-registered"));
}

TEST(SwaggerInfo, FillsToTheServedDocument) {
  const Documentation& info = SwaggerInfo();
  EXPECT_EQ(info.infoInstanceName, "swagger");
  auto filled = Fill(info);
  ASSERT_TRUE(filled) << filled.error().Message();
  boost::system::error_code ec;
  const bj::value doc = bj::parse(*filled, ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(doc.at("swagger").as_string(), "2.0");
  EXPECT_EQ(doc.at("info").at("title").as_string(), "Tolmere Controller API");
  EXPECT_EQ(doc.at("info").at("version").as_string(), "1.0");
  // Comparing with UsageText after parsing proves that the long text survives escaping unchanged.
  EXPECT_EQ(doc.at("info").at("description").as_string(), UsageText());
  EXPECT_EQ(doc.at("basePath").as_string(), "/api/v1");
  // No host: clients use the one that served the document (an empty host is not valid OpenAPI 2.0).
  EXPECT_FALSE(doc.as_object().contains("host"));
  // The list of schemes is empty, but unlike the host the member is still written.
  EXPECT_TRUE(doc.at("schemes").as_array().empty());
}

TEST(UsageText, CoversTheUsageSections) {
  const std::string_view text = UsageText();
  // Looks for key phrases only, so the wording around them can change freely. Filter operators and
  // header names must appear exactly as spelled here.
  for (std::string_view topic :
       {"register themselves", "basic authentication", "Authorization: bearer", "Authorization: refresh",
        "identity provider", "login URL", "full model", "agentStates", "-1", "[gte]", "[lte]", "[gt]", "[lt]", "[neq]",
        "[all]", "take", "X-Query-Count", "loadedQRLs"}) {
    EXPECT_NE(text.find(topic), std::string_view::npos) << topic;
  }
}

}  // namespace
}  // namespace apigw::docs
