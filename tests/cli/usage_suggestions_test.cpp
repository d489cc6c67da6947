// Usage errors answer a misspelt command word or option name with the name
// it most likely stands for, and list unexpected words in the order typed.

#include <gtest/gtest.h>

#include "cli_harness.hpp"

namespace zz_e2e {
namespace {

using namespace zz_fixed::records;

const std::string kMore = "\n\nFor more information, try '--help'.\n";

TEST(UsageSuggestions, NameTheNearestKnownNameAndKeepTheTypedOrder) {
  struct Case {
    std::string label;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = run(c.args, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

}  // namespace
}  // namespace zz_e2e
