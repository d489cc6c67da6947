#pragma once

#include <string_view>

namespace tandrel_policy::detail {

// True when `text` is empty or made only of Unicode White_Space characters.
// Bytes that do not decode as UTF-8 count as content.
[[nodiscard]] bool is_blank(std::string_view text);

}  // namespace tandrel_policy::detail
