/*
 * Checks how a compiler's function signature and a source path are shortened for the location in a
 * log line. What remains of a signature is the qualified name, without return type, parameters,
 * qualifiers, template bindings and a leading apigw::.
 */
#include <gtest/gtest.h>

#include "log/location.hpp"

namespace apigw::log::detail {
namespace {

TEST(FunctionName, ReducesCompilerSignatures) {
  // What g++ 12 reports through std::source_location::function_name().
  struct Case {
    std::string_view pretty, want;
  };
  // The first parenthesis or last space is no reliable guide to the name. std::function<void(int)>
  // has a parenthesis in the return type, a returned function pointer wraps the name in a pair of
  // its own, and operator bool contains a space. The characters of operator<, operator-> and
  // operator() belong to the name and must not count as brackets. The prefix goes just at the
  // start, so other::apigw::F stays whole.
  const Case cases[] = {
      {"apigw::Result<void> apigw::gateway::API::Setup(int)", "gateway::API::Setup"},
      {"apigw::gateway::API::Setup(int)::<lambda(int)>", "gateway::API::Setup::<lambda>"},
      {"apigw::gateway::API::Setup(int)::<lambda(int)>::<lambda()>", "gateway::API::Setup::<lambda>::<lambda>"},
      {"static void apigw::gateway::API::S()", "gateway::API::S"},
      {"virtual void apigw::gateway::API::V() const", "gateway::API::V"},
      {"apigw::gateway::API::API()", "gateway::API::API"},
      {"apigw::gateway::API::~API()", "gateway::API::~API"},
      {"const char* apigw::gateway::API::Ptr()", "gateway::API::Ptr"},
      {"std::vector<std::pair<U, int> > apigw::gateway::API::T1(U) [with U = double]", "gateway::API::T1"},
      {"std::function<void(int)> apigw::gateway::API::F2()", "gateway::API::F2"},
      {"apigw::gateway::API::F2()::<lambda(int)>", "gateway::API::F2::<lambda>"},
      {"void (* apigw::gateway::API::FP())(int)", "gateway::API::FP"},
      {"void apigw::gateway::Box<T>::Run() [with T = int]", "gateway::Box<T>::Run"},
      {"static apigw::gateway::Box<T> apigw::gateway::Box<T>::Make(Q) [with Q = int; T = "
       "std::__cxx11::basic_string<char>]",
       "gateway::Box<T>::Make"},
      {"void apigw::gateway::{anonymous}::Anon()", "gateway::Anon"},
      {"void apigw::F()::Local::Run()", "F::Local::Run"},
      {"apigw::gateway::API::operator bool() const", "gateway::API::operator bool"},
      {"bool apigw::gateway::API::operator<(const apigw::gateway::API&) const", "gateway::API::operator<"},
      {"bool apigw::gateway::API::operator<<(int) const", "gateway::API::operator<<"},
      {"bool apigw::X::operator<=>(const apigw::X&) const", "X::operator<=>"},
      {"apigw::X* apigw::Y::operator->()", "Y::operator->"},
      {"void apigw::gateway::API::operator()(int) &&", "gateway::API::operator()"},
      {"apigw::X::operator std::vector<int>() const", "X::operator std::vector<int>"},
      {"static void apigw::X::operator delete(void*)", "X::operator delete"},
      {"virtual void LogTest_Lines_Test::TestBody()", "LogTest_Lines_Test::TestBody"},
      {"<lambda()>", "<lambda>"},
      {"int main()", "main"},
      {"void other::apigw::F()", "other::apigw::F"},
  };
  for (const Case& c : cases) EXPECT_EQ(FunctionName(c.pretty), c.want) << c.pretty;
}

TEST(FunctionName, SurvivesMalformedText) {
  // These texts end early or leave brackets unbalanced, so a scan in either direction can reach
  // the edge of the view. Their results are left open.
  for (std::string_view odd : {"", "(", ")", "((((", "a(", "<<<", ">>>(", "::", "operator", "x::operator",
                               " [with T = int]", "(*", "f()::", "f()::<lambda(", "void (*"}) {
    (void)FunctionName(odd);  // must neither crash nor read out of bounds
  }
  // Of the malformed texts this one has a fixed result: the parameter list goes, and so does the
  // :: with nothing after it.
  EXPECT_EQ(FunctionName("f()::"), "f");
}

TEST(FileBase, LastPathElement) {
  EXPECT_EQ(FileBase("/work/src/gateway/api.cpp"), "api.cpp");
  EXPECT_EQ(FileBase("api.cpp"), "api.cpp");
  // Nothing follows the last slash, so the result is empty; without a slash the whole text is
  // returned.
  EXPECT_EQ(FileBase("dir/"), "");
}

}  // namespace
}  // namespace apigw::log::detail
