#pragma once
// The manual page zozidaruva(1), generated from the command tree and the
// opening and usage sections of the manual (doc/manual.md).

#include <string>
#include <string_view>

#include "command_description.hpp"

namespace zz::describe {

// The page in the man(7) format: name and synopsis, the manual's opening as
// the description, the global options and every command with its options and
// examples from `top`, then the manual's "Usage" section with its subsections,
// and where the documents are installed (`manual` is the manual's Markdown
// text).
[[nodiscard]] std::string manual_page(const CommandDescription& top, std::string_view version,
                                      std::string_view manual);

}  // namespace zz::describe
