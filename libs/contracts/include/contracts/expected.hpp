#pragma once
// Early return for std::expected chains (the standard library here lacks and_then).

#include <expected>
#include <utility>

namespace zz::contracts::detail {

template <class T, class E>
T take_value(std::expected<T, E>&& r) {
  return std::move(*r);
}

template <class E>
void take_value(std::expected<void, E>&&) {}

}  // namespace zz::contracts::detail

// Evaluates an expression yielding std::expected; on error returns that error
// from the enclosing function (converted to its error type), otherwise the
// whole macro is the contained value (or void).
#define ZZ_TRY(...)                                                             \
  __extension__({                                                               \
    auto zz_try_result_ = (__VA_ARGS__);                                        \
    if (!zz_try_result_) return std::unexpected(std::move(zz_try_result_).error()); \
    ::zz::contracts::detail::take_value(std::move(zz_try_result_));         \
  })
