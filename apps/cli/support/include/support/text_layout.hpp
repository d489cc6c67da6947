#pragma once

#include <string>
#include <string_view>

#include "contracts/utf8.hpp"

namespace zz::support {

// `text` followed by spaces up to `width` characters (counted as code points).
[[nodiscard]] inline std::string pad_right(std::string_view text, std::size_t width) {
  const std::size_t characters = zz::contracts::code_point_count(text);
  std::string out(text);
  if (characters < width) out.append(width - characters, ' ');
  return out;
}

}  // namespace zz::support
