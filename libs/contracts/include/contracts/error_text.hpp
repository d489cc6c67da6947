#pragma once
// Error texts kept as one row per error kind: a template whose "{}" marks are
// filled in order with the error's own values.

#include <initializer_list>
#include <string>
#include <string_view>

namespace tandrel_contracts {

// `pattern` with each "{}" replaced by the next of `values`, in order; marks
// beyond the values are left out.
[[nodiscard]] std::string fill_error_text(std::string_view pattern, std::initializer_list<std::string_view> values);

}  // namespace tandrel_contracts
