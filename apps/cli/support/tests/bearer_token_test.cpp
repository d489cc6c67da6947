/*
 * Table test of the bearer-token shape check.
 */
#include "support/bearer_token.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zz::support {
namespace {

TEST(BearerToken, IsAB64Token) {
  struct Case {
    std::string token;
    bool accepted;
  };
  // Padding alone, "=" inside the token, spaces, line breaks, colons and non-ASCII letters are all
  // refused; "=" after token characters is accepted.
  const Case cases[] = {
      {"abc", true},
      {"a-b.c_d~e+f/g", true},
      {"dG9rZW4=", true},
      {"x==", true},
      {"", false},
      {"==", false},
      {"ab=c", false},
      {"abc def", false},
      {"abc\n", false},
      {"ab:c", false},
      {"\u00e9t\u00e9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(is_bearer_token(c.token), c.accepted);
  }
}

}  // namespace
}  // namespace zz::support
