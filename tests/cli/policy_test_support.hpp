#pragma once
// What the tests of the policy commands share: a small ruleset to sign and
// the public key a `policy keygen` run printed.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "cli_harness.hpp"

namespace zz_e2e {

// An unsigned ruleset document with one rule that denies every grant.
inline const std::string kDenyingRuleset = R"({
  "ruleset_id": "5d1f0c9e-3b7a-4e21-9c4d-8a6b2f0e1d37",
  "product_id": "vellari",
  "version": 3,
  "rules": [{"rule_id": "rest", "action": "vellari:consent.grant", "effect": "deny"}]
})";

// The public key a successful `policy keygen` printed (64 hex digits).
inline std::string printed_public_key(const RunResult& keygen) {
  EXPECT_EQ(keygen.status, 0) << keygen.err;
  std::smatch m;
  EXPECT_TRUE(std::regex_search(keygen.out, m, std::regex("--add ([0-9a-f]{64})`"))) << keygen.out;
  return m.size() > 1 ? m[1].str() : std::string();
}

}  // namespace zz_e2e
