#pragma once
// The manual page zozidaruva(1), generated from the command tree and the
// usage sections of the README.

#include <string>
#include <string_view>

#include "command_description.hpp"

namespace zz::describe {

// The page in the man(7) format: name and synopsis, the README's opening as
// the description, the global options and every command with its options and
// examples from `top`, then the README's "Usage" section with its subsections
// (`readme` is the README's Markdown text).
[[nodiscard]] std::string manual_page(const CommandDescription& top, std::string_view version,
                                      std::string_view readme);

}  // namespace zz::describe
