/*
 * Builds the three kinds of bundle error and renders their text. Each kind's pattern comes from a
 * table expanded from the ZZ_BUNDLE_ERRORS list. text fills that pattern with the inner core or
 * ruleset error's text when one is carried, and returns the pattern unchanged for UntrustedKey,
 * which carries only a monostate.
 */
#include "policy_bundle/bundle_error.hpp"

#include <string_view>
#include <utility>

#include "contracts/error_text.hpp"

namespace zz::policy_bundle {

BundleError BundleError::untrusted_key() { return {BundleErrorKind::UntrustedKey, std::monostate{}}; }

BundleError BundleError::envelope_failure(zz::contracts::CoreError error) {
  return {BundleErrorKind::EnvelopeFailure, std::move(error)};
}

BundleError BundleError::invalid_ruleset(zz::policy::PolicyRulesetError error) {
  return {BundleErrorKind::InvalidRuleset, std::move(error)};
}

namespace {

// Indexed by the numeric value of kind_, so the list must keep the same order as the
// BundleErrorKind enumerators.
constexpr std::string_view bundle_error_texts[] = {
#define ZZ_ERROR_TEXT(kind, text) text,
    ZZ_BUNDLE_ERRORS(ZZ_ERROR_TEXT)
#undef ZZ_ERROR_TEXT
};

}  // namespace

std::string BundleError::text() const {
  const std::string_view pattern = bundle_error_texts[static_cast<std::size_t>(kind_)];
  if (const auto* error = core_error()) return zz::contracts::fill_error_text(pattern, {error->text()});
  if (const auto* error = ruleset_error()) return zz::contracts::fill_error_text(pattern, {error->text()});
  return std::string(pattern);
}

}  // namespace zz::policy_bundle
