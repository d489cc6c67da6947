// Usage errors answer a misspelt command word or option name with the name
// it most likely stands for, and list unexpected words in the order typed.

#include <gtest/gtest.h>

#include "cli_harness.hpp"

namespace zz_e2e {
namespace {

using namespace zz_fixed::records;

const std::string kMore = "\n\nFor more information, try '--help'.\n";

TEST(UsageSuggestions, NameTheNearestKnownNameAndKeepTheTypedOrder) {
  const std::vector<UsageErrorCase> cases = {
      {"misspelt group",
       {"expriment", "list"},
       "error: The following arguments were not expected: expriment list\ndid you mean 'experiment' for 'expriment'?" +
           kMore},
      {"misspelt subcommand",
       {"experiment", "lst"},
       "error: The following argument was not expected: lst\ndid you mean 'list' for 'lst'?" + kMore},
      {"misspelt option before a missing required one",
       {"experiment", "start", "--experimnt", kTenant, "--actor", kOwner},
       "error: --experiment is required\ndid you mean '--experiment' for '--experimnt'?" + kMore},
      {"misspelt option with =",
       {"experiment", "list", "--jsn=1"},
       "error: The following argument was not expected: --jsn=<value>\ndid you mean '--json' for '--jsn'?" + kMore},
      {"two misspellings, each answered in the order typed",
       {"flag", "lst", "--jsn"},
       "error: The following arguments were not expected: lst --jsn\ndid you mean 'list' for 'lst'?\n"
       "did you mean '--json' for '--jsn'?" +
           kMore},
      {"help for a misspelt group",
       {"help", "polcy"},
       "error: unrecognized subcommand 'polcy'\ndid you mean 'policy' for 'polcy'?" + kMore},
      {"far from every name", {"frobnicate"}, "error: The following argument was not expected: <value>" + kMore},
      {"far words keep their typed place",
       {"experiment", "list", "alpha", "list"},
       "error: The following arguments were not expected: <value> list" + kMore},
  };
  TempDir dir;
  expect_usage_errors(cases, dir.path());
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

}  // namespace
}  // namespace zz_e2e
