#include "labs/errors.hpp"

#include "contracts/quote.hpp"

namespace vellari_engine {

using tandrel_contracts::CoreError;
using tandrel_contracts::quoted_form;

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

std::string ContractError::text() const {
  switch (kind_) {
    case ContractErrorKind::FlagKindMismatch:
      return "flag kind " + first_ + " does not match the type of its default value";
    case ContractErrorKind::VariantFlagWithoutVariants:
      return "a variant-kind flag must declare at least one variant";
    case ContractErrorKind::DefaultNotDeclared:
      return "the default value is not one of this flag's declared variants";
    case ContractErrorKind::RuleVariantNotDeclared:
      return "rule " + first_ + " resolves to a variant this flag does not declare";
    case ContractErrorKind::SecurityFlagDefaultOn:
      return "security-relevant flags must default to the off value (false, or 0%) \u2014 there is no way to "
             "express a default-on experimental security flag";
    case ContractErrorKind::SecurityFlagVariantKind:
      return "security-relevant flags must be boolean- or percentage-kind, not variant";
    case ContractErrorKind::GuardedFlagNotEnforced:
      return "a flag guarding " + first_ +
             " must be boolean-kind and default to the enforced (true) value \u2014 the guarantee cannot be "
             "represented as disabled";
    case ContractErrorKind::GuardedRuleNotEnforced:
      return "rule " + first_ + " on a flag guarding " + second_ +
             " does not resolve to the enforced value \u2014 no experiment may weaken a shipped security guarantee";
    case ContractErrorKind::GuardedFlagNotSecurityRelevant:
      return "a flag guarding a security capability must itself be risk_level = security_relevant";
    case ContractErrorKind::DuplicateRuleName:
      return "duplicate rule name on the same flag";
    case ContractErrorKind::EmptyConsentReason:
      return "consent reason must not be empty \u2014 a consent grant must be recorded, not implied";
    case ContractErrorKind::SecurityExperimentWithoutExpiry:
      return "security-relevant experiments must declare an expiry \u2014 an experiment cannot be left silently "
             "on forever";
    case ContractErrorKind::ExpiryNotAfterCreation:
      return "expiry is not after creation time";
    case ContractErrorKind::ConsentExpiryNotAfterGrant:
      return "consent expiry is not after its grant time \u2014 a consent cannot be granted already expired";
    case ContractErrorKind::EndedBeforeStarted:
      return "experiment ended before it started";
    case ContractErrorKind::IllegalExperimentTransition:
      return "illegal experiment status transition";
    case ContractErrorKind::IllegalFlagTransition:
      return "illegal flag status transition";
    case ContractErrorKind::ConsentAlreadyRevoked:
      return "consent has already been revoked";
  }
  return {};
}

EngineError::EngineError(ContractError error) : kind_(EngineErrorKind::Contract), payload_(std::move(error)) {}
EngineError::EngineError(CoreError error) : kind_(EngineErrorKind::Core), payload_(std::move(error)) {}

EngineError EngineError::experiment_not_found(ExperimentId id) { return {EngineErrorKind::ExperimentNotFound, id}; }
EngineError EngineError::flag_not_found(FlagId id) { return {EngineErrorKind::FlagNotFound, id}; }
EngineError EngineError::consent_not_found(ConsentId id) { return {EngineErrorKind::ConsentNotFound, id}; }
EngineError EngineError::security_flag_under_standard_experiment() {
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
EngineError EngineError::derived_policy_fact(std::string key) {
  return {EngineErrorKind::DerivedPolicyFact, Texts{std::move(key), {}}};
}
EngineError EngineError::ruleset_not_parsable(std::string reason) {
  return {EngineErrorKind::RulesetNotParsable, Texts{std::move(reason), {}}};
}
EngineError EngineError::ruleset_product_mismatch(std::string governed, std::string expected) {
  return {EngineErrorKind::RulesetProductMismatch, Texts{std::move(governed), std::move(expected)}};
}
EngineError EngineError::ruleset_invalid(std::string validation_error) {
  return {EngineErrorKind::RulesetInvalid, Texts{std::move(validation_error), {}}};
}
EngineError EngineError::ruleset_untrusted(std::string reason) {
  return {EngineErrorKind::RulesetUntrusted, Texts{std::move(reason), {}}};
}

std::string EngineError::text() const {
  const auto* texts = std::get_if<Texts>(&payload_);
  switch (kind_) {
    case EngineErrorKind::ExperimentNotFound:
      return "no experiment registered under this id";
    case EngineErrorKind::FlagNotFound:
      return "no flag registered under this id";
    case EngineErrorKind::ConsentNotFound:
      return "no consent registered under this id";
    case EngineErrorKind::SecurityFlagUnderStandardExperiment:
      return "a security-relevant flag cannot belong to a Standard-risk experiment";
    case EngineErrorKind::ExperimentClosed:
      return "the parent experiment is retired or killed and accepts no new flags";
    case EngineErrorKind::DecisionNotPermitting:
      return "the policy decision presented does not permit this action \u2014 fail-closed: only Allow or Warn "
             "permit";
    case EngineErrorKind::RoleNotAuthorised:
      return "the granting/revoking principal's role is not authorised to act on security-relevant consent "
             "\u2014 administrator or system only";
    case EngineErrorKind::ConsentBeyondExperimentExpiry:
      return "consent expiry extends beyond its experiment's own expiry";
    case EngineErrorKind::NoActiveConsent:
      return "no active (unexpired, unrevoked) consent covers this security-relevant enablement request";
    case EngineErrorKind::ConsentInactive:
      return "that consent has already expired or been revoked";
    case EngineErrorKind::ConsentForStandardExperiment:
      return "consent grant is only meaningful for security-relevant experiments";
    case EngineErrorKind::ExperimentExpired:
      return "the experiment has passed its own expiry and can no longer be enabled";
    case EngineErrorKind::DerivedPolicyFact:
      return "policy fact " + quoted_form(texts->first) +
             " is derived by the engine from its own records and cannot be supplied by the caller \u2014 an "
             "operator who could set it would be declaring the policy answer, not being subject to it";
    case EngineErrorKind::RulesetNotParsable:
      return "policy ruleset document is not a valid PolicyRuleset: " + texts->first;
    case EngineErrorKind::RulesetProductMismatch:
      return "policy ruleset governs product " + quoted_form(texts->first) + ", not " + quoted_form(texts->second) +
             " \u2014 a ruleset must not decide another product's actions";
    case EngineErrorKind::RulesetInvalid:
      return "policy ruleset failed validation and must not be evaluated: " + texts->first;
    case EngineErrorKind::RulesetUntrusted:
      return "signed policy ruleset did not verify against any trusted key: " + texts->first +
             " \u2014 an unsigned ruleset, or one signed by a key nothing has trusted, is refused outright";
    case EngineErrorKind::Contract:
      return std::get<ContractError>(payload_).text();
    case EngineErrorKind::Core:
      return std::get<CoreError>(payload_).text();
  }
  return {};
}

}  // namespace vellari_engine
