// The request parameter map's header list: what the core receives of the
// client's header fields.
#include "ds/request_params.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace apigw::ds {
namespace {

HeaderList Headers(const std::vector<std::pair<std::string, std::string>>& fields) {
  HeaderList h;
  for (const auto& [name, value] : fields) {
    h.NameBuffer() += name;
    h.Add(value);
  }
  h.Seal();
  return h;
}

std::string Serialised(const HeaderList& h) {
  RequestParams p;
  p.headers = h;
  const std::string all = ToJSON(p);
  const auto at = all.find("\"headers\":");
  return all.substr(at, all.find('}', at) - at + 1);
}

TEST(HeaderList, ByNameEachNamesValuesInTheOrderReceived) {
  // The values are views: they stay valid as long as the texts they came from.
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"X-B", "1"}, {"Accept", "a"}, {"X-B", "2"}, {"Authorization", "Bearer t"}, {"X-B", "3"}};
  HeaderList h = Headers(fields);
  EXPECT_EQ(Serialised(h), R"("headers":{"Accept":["a"],"Authorization":["Bearer t"],"X-B":["1","2","3"]})");
  ASSERT_NE(h.Find("X-B"), nullptr);
  EXPECT_EQ(h.Find("X-B")->values.size(), 3u);
  EXPECT_EQ(h.Find("x-b"), nullptr);  // names are canonical when added
  EXPECT_EQ(h.Find("Host"), nullptr);

  h.Clear("Authorization");
  EXPECT_EQ(Serialised(h), R"("headers":{"Accept":["a"],"Authorization":null,"X-B":["1","2","3"]})");

  // Copies and moves have entries of their own, the cleared one kept.
  HeaderList copy = h;
  HeaderList moved = std::move(h);
  const std::vector<std::pair<std::string, std::string>> other = {{"Other", "o"}};
  h = Headers(other);
  EXPECT_EQ(Serialised(copy), R"("headers":{"Accept":["a"],"Authorization":null,"X-B":["1","2","3"]})");
  EXPECT_EQ(Serialised(moved), Serialised(copy));
  EXPECT_EQ(Serialised(h), R"("headers":{"Other":["o"]})");
  EXPECT_EQ(Serialised(HeaderList()), R"("headers":{})");
}

}  // namespace
}  // namespace apigw::ds
