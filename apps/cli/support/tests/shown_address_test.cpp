#include "support/shown_address.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zz::support {
namespace {

TEST(ShownAddress, HidesEveryPasswordAndNothingElse) {
  struct Case {
    std::string address;
    std::string shown;
  };
  const Case cases[] = {
      {"http://user:PASSWORD@127.0.0.1:9/base", "http://user:***@127.0.0.1:9/base"},
      {"http://user:PASSWORD@127.0.0.1:9", "http://user:***@127.0.0.1:9/"},
      {"http://user:PASSWORD@127.0.0.1:9?x=1", "http://user:***@127.0.0.1:9/?x=1"},
      {"http://user@127.0.0.1:9", "http://user@127.0.0.1:9"},
      {"https://127.0.0.1/a:b@c", "https://127.0.0.1/a:b@c"},
      {"postgresql://op:PASS@WORD@db.example:5432/vellari", "postgresql://op:***@db.example:5432/vellari"},
      {"postgresql://op:PASSWORD@h1:1,h2:2/db?sslmode=require", "postgresql://op:***@h1:1,h2:2/db?sslmode=require"},
      {"postgres://op@db/vellari?password=PASSWORD&sslmode=verify-full",
       "postgres://op@db/vellari?password=***&sslmode=verify-full"},
      {"postgresql:///vellari?host=/run&pass%77ord=PASSWORD", "postgresql:///vellari?host=/run&pass%77ord=***"},
      {"postgresql://op:PASSWORD@/vellari?password=PASSWORD", "postgresql://op:***@/vellari?password=***"},
      {"postgresql://db/vellari?passwords=kept", "postgresql://db/vellari?passwords=kept"},
      {"vellari.state.json", "vellari.state.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(shown_address(c.address), c.shown);
  }
}

}  // namespace
}  // namespace zz::support
