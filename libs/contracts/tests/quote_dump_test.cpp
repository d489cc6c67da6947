/*
 * Tests three text renderings: quoted_form escapes a string inside double quotes, escaped_controls
 * escapes only control characters and leaves the rest unquoted, and DumpNode renders a nested tree
 * of records, options, lists, sets and variants as indented multi-line text.
 */
#include <gtest/gtest.h>

#include "contracts/dump.hpp"
#include "contracts/quote.hpp"

namespace {

using zz::contracts::DumpNode;
using zz::contracts::quoted_form;

TEST(Quoted, EscapesAsDocumented) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"\x1b\x7f", "\"\\u{1b}\\u{7f}\""},
      {"\xc2\x85", "\"\\u{85}\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(quoted_form(c.input), c.expected);
  }
}

TEST(EscapedControls, EscapesControlsOnlyAndKeepsOtherTextAsIs) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Quotes and backslashes pass through here, so the output is not a quoted literal.
  const std::vector<Case> cases = {
      {"plain \"quoted\" back\\slash caf\xc3\xa9", "plain \"quoted\" back\\slash caf\xc3\xa9"},
      {"a\tb\r\nc", "a\\tb\\r\\nc"},
      {std::string("a\0b", 3), "a\\0b"},
      {"\x1b[31mred\x7f", "\\u{1b}[31mred\\u{7f}"},
      {"\xc2\x9b" "2J", "\\u{9b}2J"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(zz::contracts::escaped_controls(c.input), c.expected);
  }
}

TEST(Dump, RendersNestedShapes) {
  // Each nesting level adds four spaces, each entry ends in a comma, text is quoted, an empty list
  // stays on one line, and a variant with no fields prints only its name.
  const DumpNode node = DumpNode::record(
      "Rec", {{"id", DumpNode::leaf("TenantId(6b0d5c8a\u2026)")},
              {"name", DumpNode::text("x\"y")},
              {"gone", DumpNode::none()},
              {"when", DumpNode::some(DumpNode::leaf("Timestamp(1970-01-01T00:00:00Z)"))},
              {"empty", DumpNode::list({})},
              {"tags", DumpNode::set({DumpNode::leaf("1")})},
              {"kind", DumpNode::variant("Draft", {})}});
  EXPECT_EQ(node.render(),
            "Rec {\n"
            "    id: TenantId(6b0d5c8a\u2026),\n"
            "    name: \"x\\\"y\",\n"
            "    gone: None,\n"
            "    when: Some(\n"
            "        Timestamp(1970-01-01T00:00:00Z),\n"
            "    ),\n"
            "    empty: [],\n"
            "    tags: {\n"
            "        1,\n"
            "    },\n"
            "    kind: Draft,\n"
            "}");
}

}  // namespace
