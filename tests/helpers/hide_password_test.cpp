#include "helpers/hide_password.hpp"

#include <gtest/gtest.h>

namespace apigw {
namespace {

TEST(HidePassword, Cases) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"nats://user:secret@host:4222", "nats://user:[hidden]@host:4222"},
      {"nats://u1:p1@h1:4222,nats://u2:p2@h2:4222", "nats://u1:[hidden]@h1:4222,nats://u2:[hidden]@h2:4222"},
      {"u:p@h:4222", "u:[hidden]@h:4222"},
      {"localhost:4222", "localhost:4222"},
      {"nats://localhost:4222", "nats://localhost:4222"},
      {"nats://h:4222,,", "nats://h:4222"},
      {"a:1,,b:2", "a:1,,b:2"},
      {",,", ""},
      {"", ""},
      // Only the first colon of a piece starts the password.
      {"nats://u:p:q@h:1", "nats://u:[hidden]@h:1"},
      {"nats: connection closed", "nats: connection closed"},
  };
  for (const auto& c : cases) EXPECT_EQ(HidePassword(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace apigw
