#pragma once

#include <string_view>

namespace tandrel_contracts {

// True when `text` is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates, nothing past U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

}  // namespace tandrel_contracts
