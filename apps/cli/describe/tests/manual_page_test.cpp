#include "describe/manual_page.hpp"

#include <gtest/gtest.h>

namespace zz::describe {
namespace {

CommandDescription small_program() {
  CommandDescription list{.name = "list", .help = "List the things", .examples = {"zozidaruva thing list"}};
  list.options.push_back(OptionDescription{
      .names = {"-o", "--output"}, .value_name = "FORMAT", .help = "text | json", .default_text = "text"});
  CommandDescription thing{.name = "thing", .help = "Manage things", .subcommands = {list}};
  CommandDescription top{.name = "zozidaruva", .help = "About", .subcommands = {thing}};
  top.options.push_back(OptionDescription{.names = {"--state"}, .value_name = "FILE", .help = "The `state` file"});
  return top;
}

// The manual's text is page text: nothing in it is taken for a request or an
// escape of the page format.
TEST(ManualPage, TakesTheManualUsageAsTextAndTheCommandsFromTheTree) {
  const std::string manual =
      "# zozidaruva\n\nOpening `text`.\n\n## Usage\n\n.hidden request\n'also\nback\\slash\n\n"
      "| Word | Meaning |\n|---|---|\n| `a` | the a-thing |\n\n```sh\n$ zozidaruva -x\n.dot\n```\n\n"
      "### Sub\n\nSee [the part](#part).\n\n## Later\n\nNot in the page.\n";
  const std::string page = manual_page(small_program(), "1.2.3", manual);
  struct Case {
    std::string part;
    bool present;
  };
  const std::vector<Case> cases = {
      {".TH ZOZIDARUVA 1 \"\" \"zozidaruva 1.2.3\" \"User Commands\"\n", true},
      {".SH NAME\nzozidaruva \\- About\n", true},
      {".SH DESCRIPTION\n.PP\nOpening \\fBtext\\fR.\n", true},
      {".TP\n\\fB\\-\\-state\\fR \\fIFILE\\fR\nThe \\fBstate\\fR file\n", true},
      {".SS \"zozidaruva thing list\"\nList the things\n", true},
      {".TP\n\\fB\\-o\\fR, \\fB\\-\\-output\\fR \\fIFORMAT\\fR\ntext | json (default text)\n", true},
      {".nf\nzozidaruva thing list\n.fi\n", true},
      {"\\&.hidden request\n\\&'also\nback\\eslash\n", true},
      {".TP\n\\fBa\\fR\nthe a\\-thing\n", true},
      {"$ zozidaruva \\-x\n\\&.dot\n", true},
      {".SS \"Sub\"\n.PP\nSee the part.\n", true},
      {".SH SEE ALSO\nIn /usr/share/doc/zozidaruva: README.md", true},
      {"Not in the page", false},
      {"Meaning", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    EXPECT_EQ(page.find(c.part) != std::string::npos, c.present) << page;
  }
}

}  // namespace
}  // namespace zz::describe
