#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "store_pg/state_database.hpp"

namespace zz::store_pg {
namespace {

using Parameters = std::vector<std::pair<std::string, std::string>>;

TEST(ConnectionParameters, TimeoutAndVerifiedTlsUnlessTheAddressSetsThem) {
  ::unsetenv("PGHOST");
  ::unsetenv("PGHOSTADDR");
  ::unsetenv("PGSSLMODE");
  ::unsetenv("PGCONNECT_TIMEOUT");
  const std::pair<std::string, std::string> timeout{"connect_timeout", "10"};
  const std::pair<std::string, std::string> verified{"sslmode", "verify-full"};
  const std::pair<std::string, std::string> encoding{"client_encoding", "UTF8"};
  struct Case {
    std::string uri;
    Parameters added;
  };
  const std::vector<Case> cases = {
      {"postgresql:///vellari", {timeout, encoding}},
      {"postgresql://localhost/vellari", {timeout, encoding}},
      {"postgresql://127.0.0.1:5432/vellari", {timeout, encoding}},
      {"postgresql://[::1]/vellari", {timeout, encoding}},
      {"postgresql:///vellari?host=/run/postgresql", {timeout, encoding}},
      {"postgresql://db.example/vellari", {timeout, verified, encoding}},
      {"postgresql://localhost,db.example/vellari", {timeout, verified, encoding}},
      {"postgresql://localhost/vellari?hostaddr=10.0.0.5", {timeout, verified, encoding}},
      {"postgres://op:secret@db.example/vellari?sslmode=require&connect_timeout=3", {encoding}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto added = added_connection_parameters(zz::crypto::SecretText(std::string(c.uri)));
    ASSERT_TRUE(added.has_value()) << added.error().text();
    EXPECT_EQ(*added, c.added);
  }
}

TEST(ConnectionParameters, AnUnparsableAddressIsRefusedWithoutItsText) {
  const auto refused = added_connection_parameters(zz::crypto::SecretText(std::string("postgresql://op:se%zz@db/x")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "state database: invalid percent-encoded token");
}

}  // namespace
}  // namespace zz::store_pg
