/*
 * Checks that text is a slug: not empty, at most 64 bytes, only lowercase ASCII letters, digits
 * and hyphens, no hyphen at either end, and no two hyphens in a row. The rules are tested in that
 * order, so only the first broken rule is reported, as an invalid_identifier error for "Slug".
 * vellari_product builds its slug once through Slug::validate and aborts the process if that
 * fails.
 */
#include "contracts/slug.hpp"

#include <cstdlib>

namespace zz::contracts {
namespace {

constexpr std::size_t max_slug_bytes = 64;

// Works byte by byte, so any non-ASCII byte, including one inside a multibyte UTF-8 character, is
// refused.
bool is_slug_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

CoreError slug_error(std::string reason) { return CoreError::invalid_identifier("Slug", std::move(reason)); }

}  // namespace

std::expected<void, CoreError> validate_slug(std::string_view text) {
  if (text.empty()) return std::unexpected(slug_error("must not be empty"));
  // The limit counts bytes, not characters.
  if (text.size() > max_slug_bytes) {
    return std::unexpected(slug_error("must be at most " + std::to_string(max_slug_bytes) + " bytes, got " +
                                      std::to_string(text.size())));
  }
  for (const char c : text) {
    if (!is_slug_byte(c)) return std::unexpected(slug_error("may contain only lowercase ASCII letters, digits and hyphens"));
  }
  if (text.front() == '-' || text.back() == '-') {
    return std::unexpected(slug_error("must not start or end with a hyphen"));
  }
  // Runs last, so "a--b" gets past every other check and is refused only here.
  if (text.find("--") != std::string_view::npos) {
    return std::unexpected(slug_error("must not contain consecutive hyphens"));
  }
  return {};
}

const Slug& vellari_product() {
  // Built through the ordinary rules so the constant can never bypass them.
  static const Slug product = [] {
    auto slug = Slug::validate("vellari");
    if (!slug) std::abort();
    return *slug;
  }();
  return product;
}

}  // namespace zz::contracts
