#pragma once

#include <string>
#include <string_view>

namespace zz::contracts {

// The quoted form in which caller-supplied text appears in messages: double
// quotes around it, backslash before " and \, \t \r \n \0 for those controls and
// \u{hex} for any other control character; everything else unchanged.
[[nodiscard]] std::string quoted_form(std::string_view text);

// Stored free text as it may be shown on a terminal: every control character
// escaped as in the quoted form, no quotes added, " and \ left as they are. A
// text without control characters comes back unchanged.
[[nodiscard]] std::string escaped_controls(std::string_view text);

}  // namespace zz::contracts
