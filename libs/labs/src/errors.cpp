/*
 * Builds the labs error values and turns them into message text. ContractError factories pair a
 * ContractErrorKind with up to two text arguments. EngineError factories pair an EngineErrorKind
 * with a payload: an id, nothing, two texts, or a wrapped ContractError or CoreError. The message
 * tables come from expanding the ZZ_CONTRACT_ERRORS and ZZ_ENGINE_ERRORS lists. text() indexes
 * each table by the kind's numeric value, so the list order has to match the enum order. It then
 * fills placeholders through fill_error_text.
 */
#include "labs/errors.hpp"

#include "contracts/error_text.hpp"
#include "contracts/quote.hpp"

namespace zz::labs {

using zz::contracts::CoreError;
using zz::contracts::quoted_form;

// The argument is the flag kind's display name, as passed by validate_flag, and becomes the first
// placeholder of the message.
ContractError ContractError::flag_kind_mismatch(std::string kind) {
  return ContractError(ContractErrorKind::FlagKindMismatch, std::move(kind));
}
ContractError ContractError::variant_flag_without_variants() {
  return ContractError(ContractErrorKind::VariantFlagWithoutVariants);
}
ContractError ContractError::default_not_declared() { return ContractError(ContractErrorKind::DefaultNotDeclared); }
ContractError ContractError::rule_variant_not_declared(std::string rule) {
  return ContractError(ContractErrorKind::RuleVariantNotDeclared, std::move(rule));
}
ContractError ContractError::security_flag_default_on() {
  return ContractError(ContractErrorKind::SecurityFlagDefaultOn);
}
ContractError ContractError::security_flag_variant_kind() {
  return ContractError(ContractErrorKind::SecurityFlagVariantKind);
}
ContractError ContractError::guarded_flag_not_enforced(std::string capability) {
  return ContractError(ContractErrorKind::GuardedFlagNotEnforced, std::move(capability));
}
// Rule name fills the first placeholder and capability the second, in that order.
ContractError ContractError::guarded_rule_not_enforced(std::string rule, std::string capability) {
  return ContractError(ContractErrorKind::GuardedRuleNotEnforced, std::move(rule), std::move(capability));
}
ContractError ContractError::guarded_flag_not_security_relevant() {
  return ContractError(ContractErrorKind::GuardedFlagNotSecurityRelevant);
}
ContractError ContractError::duplicate_rule_name() { return ContractError(ContractErrorKind::DuplicateRuleName); }
ContractError ContractError::empty_consent_reason() { return ContractError(ContractErrorKind::EmptyConsentReason); }
ContractError ContractError::security_experiment_without_expiry() {
  return ContractError(ContractErrorKind::SecurityExperimentWithoutExpiry);
}
ContractError ContractError::expiry_not_after_creation() {
  return ContractError(ContractErrorKind::ExpiryNotAfterCreation);
}
ContractError ContractError::consent_expiry_not_after_grant() {
  return ContractError(ContractErrorKind::ConsentExpiryNotAfterGrant);
}
ContractError ContractError::ended_before_started() { return ContractError(ContractErrorKind::EndedBeforeStarted); }
ContractError ContractError::illegal_experiment_transition() {
  return ContractError(ContractErrorKind::IllegalExperimentTransition);
}
ContractError ContractError::illegal_flag_transition() {
  return ContractError(ContractErrorKind::IllegalFlagTransition);
}
ContractError ContractError::consent_already_revoked() {
  return ContractError(ContractErrorKind::ConsentAlreadyRevoked);
}

namespace {

// Each ZZ_CONTRACT_ERRORS entry expands to its text only; a new kind must sit at the same position
// as its enumerator or text() picks the wrong message.
constexpr std::string_view contract_error_texts[] = {
#define ZZ_ERROR_TEXT(kind, text) text,
    ZZ_CONTRACT_ERRORS(ZZ_ERROR_TEXT)
#undef ZZ_ERROR_TEXT
};

}  // namespace

// Looks up the pattern by kind and substitutes first_ and second_ into its placeholders.
std::string ContractError::text() const {
  return zz::contracts::fill_error_text(contract_error_texts[static_cast<std::size_t>(kind_)], {first_, second_});
}

// Wrapping constructors tag the kind Contract or Core; text() then returns the wrapped error's own
// message instead of a table pattern.
EngineError::EngineError(ContractError error) : kind_(EngineErrorKind::Contract), payload_(std::move(error)) {}
EngineError::EngineError(CoreError error) : kind_(EngineErrorKind::Core), payload_(std::move(error)) {}

// Id payloads are neither wrapped errors nor Texts, so text() returns the bare pattern for these
// kinds without inserting the id.
EngineError EngineError::experiment_not_found(ExperimentId id) { return {EngineErrorKind::ExperimentNotFound, id}; }
EngineError EngineError::flag_not_found(FlagId id) { return {EngineErrorKind::FlagNotFound, id}; }
EngineError EngineError::consent_not_found(ConsentId id) { return {EngineErrorKind::ConsentNotFound, id}; }
EngineError EngineError::security_flag_under_standard_experiment() {
  // monostate marks kinds whose message takes no arguments.
  return {EngineErrorKind::SecurityFlagUnderStandardExperiment, std::monostate{}};
}
EngineError EngineError::experiment_closed() { return {EngineErrorKind::ExperimentClosed, std::monostate{}}; }
EngineError EngineError::decision_not_permitting() {
  return {EngineErrorKind::DecisionNotPermitting, std::monostate{}};
}
EngineError EngineError::role_not_authorised() { return {EngineErrorKind::RoleNotAuthorised, std::monostate{}}; }
EngineError EngineError::consent_beyond_experiment_expiry() {
  return {EngineErrorKind::ConsentBeyondExperimentExpiry, std::monostate{}};
}
EngineError EngineError::no_active_consent() { return {EngineErrorKind::NoActiveConsent, std::monostate{}}; }
EngineError EngineError::consent_inactive() { return {EngineErrorKind::ConsentInactive, std::monostate{}}; }
EngineError EngineError::consent_for_standard_experiment() {
  return {EngineErrorKind::ConsentForStandardExperiment, std::monostate{}};
}
EngineError EngineError::experiment_expired() { return {EngineErrorKind::ExperimentExpired, std::monostate{}}; }
// The key is stored already passed through quoted_form, and the second text stays empty.
EngineError EngineError::derived_policy_fact(std::string key) {
  return {EngineErrorKind::DerivedPolicyFact, Texts{quoted_form(key), {}}};
}
EngineError EngineError::ruleset_not_parsable(std::string reason) {
  return {EngineErrorKind::RulesetNotParsable, Texts{std::move(reason), {}}};
}
// governed fills the first placeholder and expected the second, both quoted.
EngineError EngineError::ruleset_product_mismatch(std::string governed, std::string expected) {
  return {EngineErrorKind::RulesetProductMismatch, Texts{quoted_form(governed), quoted_form(expected)}};
}
EngineError EngineError::ruleset_invalid(std::string validation_error) {
  return {EngineErrorKind::RulesetInvalid, Texts{std::move(validation_error), {}}};
}
EngineError EngineError::ruleset_untrusted(std::string reason) {
  return {EngineErrorKind::RulesetUntrusted, Texts{std::move(reason), {}}};
}

namespace {

// Built the same way as the contract table, so ZZ_ENGINE_ERRORS order must track EngineErrorKind
// order.
constexpr std::string_view engine_error_texts[] = {
#define ZZ_ERROR_TEXT(kind, text) text,
    ZZ_ENGINE_ERRORS(ZZ_ERROR_TEXT)
#undef ZZ_ERROR_TEXT
};

}  // namespace

// Wrapped errors win over the pattern, Texts payloads fill it, and any other payload yields the
// pattern unchanged.
std::string EngineError::text() const {
  const std::string_view pattern = engine_error_texts[static_cast<std::size_t>(kind_)];
  if (const auto* error = std::get_if<ContractError>(&payload_)) return error->text();
  if (const auto* error = std::get_if<CoreError>(&payload_)) return error->text();
  if (const auto* texts = std::get_if<Texts>(&payload_)) {
    return zz::contracts::fill_error_text(pattern, {texts->first, texts->second});
  }
  return std::string(pattern);
}

}  // namespace zz::labs
