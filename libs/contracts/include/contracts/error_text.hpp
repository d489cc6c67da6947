#pragma once
// Error texts kept as one row per error kind: a template whose marks are filled
// with the error's own values.

#include <initializer_list>
#include <string>
#include <string_view>

namespace zz::contracts {

// `pattern` with each "{}" replaced by the next of `values` in order, and each
// "{n}" (n one decimal digit) by value n counted from 0, for a text that shows
// a value twice or not in the order given; marks beyond the values are left
// out.
[[nodiscard]] std::string fill_error_text(std::string_view pattern, std::initializer_list<std::string_view> values);

}  // namespace zz::contracts
