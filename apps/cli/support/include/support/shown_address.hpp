#pragma once

#include <string>
#include <string_view>

namespace zz::support {

// A service or database address as messages show it: the password of its
// user information ("scheme://user:PASSWORD@host") and the value of every
// query parameter named password ("?password=..."; the name may be
// percent-encoded) are replaced by "***", and an http(s) address whose
// password was hidden shows an empty path as "/". Anything else is shown as
// given.
[[nodiscard]] std::string shown_address(std::string_view address);

}  // namespace zz::support
