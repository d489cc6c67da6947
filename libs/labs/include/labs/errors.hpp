#pragma once
// The two error types of the labs domain: ContractError (a record invariant was
// violated) and EngineError (a registry or engine operation refused), which wraps
// ContractError and the core error.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "contracts/core_error.hpp"
#include "labs/ids.hpp"

namespace vellari_engine {

// Kinds of ContractError, in declaration order.
enum class ContractErrorKind : std::uint8_t {
  FlagKindMismatch,
  VariantFlagWithoutVariants,
  DefaultNotDeclared,
  RuleVariantNotDeclared,
  SecurityFlagDefaultOn,
  SecurityFlagVariantKind,
  GuardedFlagNotEnforced,
  GuardedRuleNotEnforced,
  GuardedFlagNotSecurityRelevant,
  DuplicateRuleName,
  EmptyConsentReason,
  SecurityExperimentWithoutExpiry,
  ExpiryNotAfterCreation,
  ConsentExpiryNotAfterGrant,
  EndedBeforeStarted,
  IllegalExperimentTransition,
  IllegalFlagTransition,
  ConsentAlreadyRevoked,
};

// A record invariant violation, raised by record constructors, record changes
// and record reads. Only its text() ever reaches a user.
class ContractError {
 public:
  // "flag kind {kind} does not match the type of its default value"; `kind` is the
  // flag kind's display form (Boolean, Percentage, Variant).
  [[nodiscard]] static ContractError flag_kind_mismatch(std::string kind);
  // "a variant-kind flag must declare at least one variant"
  [[nodiscard]] static ContractError variant_flag_without_variants();
  // "the default value is not one of this flag's declared variants"
  [[nodiscard]] static ContractError default_not_declared();
  // "rule {rule} resolves to a variant this flag does not declare" (name unquoted).
  [[nodiscard]] static ContractError rule_variant_not_declared(std::string rule);
  // "security-relevant flags must default to the off value ..."
  [[nodiscard]] static ContractError security_flag_default_on();
  // "security-relevant flags must be boolean- or percentage-kind, not variant"
  [[nodiscard]] static ContractError security_flag_variant_kind();
  // "a flag guarding {capability} must be boolean-kind ..."; `capability` is the
  // display form (Encryption, Authentication, AuditChain).
  [[nodiscard]] static ContractError guarded_flag_not_enforced(std::string capability);
  // "rule {rule} on a flag guarding {capability} does not resolve to the enforced value ..."
  [[nodiscard]] static ContractError guarded_rule_not_enforced(std::string rule, std::string capability);
  // "a flag guarding a security capability must itself be risk_level = security_relevant"
  [[nodiscard]] static ContractError guarded_flag_not_security_relevant();
  // "duplicate rule name on the same flag"
  [[nodiscard]] static ContractError duplicate_rule_name();
  // "consent reason must not be empty ..."
  [[nodiscard]] static ContractError empty_consent_reason();
  // "security-relevant experiments must declare an expiry ..."
  [[nodiscard]] static ContractError security_experiment_without_expiry();
  // "expiry is not after creation time"
  [[nodiscard]] static ContractError expiry_not_after_creation();
  // "consent expiry is not after its grant time ..."
  [[nodiscard]] static ContractError consent_expiry_not_after_grant();
  // "experiment ended before it started"
  [[nodiscard]] static ContractError ended_before_started();
  // "illegal experiment status transition"
  [[nodiscard]] static ContractError illegal_experiment_transition();
  // "illegal flag status transition"
  [[nodiscard]] static ContractError illegal_flag_transition();
  // "consent has already been revoked"
  [[nodiscard]] static ContractError consent_already_revoked();

  [[nodiscard]] ContractErrorKind kind() const { return kind_; }
  // The exact user-facing text of this error.
  [[nodiscard]] std::string text() const;

  friend bool operator==(const ContractError&, const ContractError&) = default;

 private:
  explicit ContractError(ContractErrorKind kind, std::string first = {}, std::string second = {})
      : kind_(kind), first_(std::move(first)), second_(std::move(second)) {}

  ContractErrorKind kind_;
  std::string first_;   // flag kind, rule name or capability, by kind
  std::string second_;  // capability of GuardedRuleNotEnforced
};

// Kinds of EngineError, in declaration order.
enum class EngineErrorKind : std::uint8_t {
  ExperimentNotFound,
  FlagNotFound,
  ConsentNotFound,
  SecurityFlagUnderStandardExperiment,
  ExperimentClosed,
  DecisionNotPermitting,
  RoleNotAuthorised,
  ConsentBeyondExperimentExpiry,
  NoActiveConsent,
  ConsentInactive,
  ConsentForStandardExperiment,
  ExperimentExpired,
  DerivedPolicyFact,
  RulesetNotParsable,
  RulesetProductMismatch,
  RulesetInvalid,
  RulesetUntrusted,
  Contract,
  Core,
};

// The refusal of a registry operation or engine policy helper. Only its text()
// ever reaches a user; the wrapped kinds show the wrapped error's text unchanged.
class EngineError {
 public:
  // Wraps a record invariant violation (kind Contract); implicit so that
  // ZZ_TRY can pass a ContractError up from a record operation.
  EngineError(ContractError error);  // NOLINT(google-explicit-constructor)
  // Wraps a core error (kind Core); implicit for the same reason.
  EngineError(tandrel_contracts::CoreError error);  // NOLINT(google-explicit-constructor)

  // "no experiment registered under this id"
  [[nodiscard]] static EngineError experiment_not_found(ExperimentId id);
  // "no flag registered under this id"
  [[nodiscard]] static EngineError flag_not_found(FlagId id);
  // "no consent registered under this id"
  [[nodiscard]] static EngineError consent_not_found(ConsentId id);
  // "a security-relevant flag cannot belong to a Standard-risk experiment"
  [[nodiscard]] static EngineError security_flag_under_standard_experiment();
  // "the parent experiment is retired or killed and accepts no new flags"
  [[nodiscard]] static EngineError experiment_closed();
  // "the policy decision presented does not permit this action — ..."
  [[nodiscard]] static EngineError decision_not_permitting();
  // "the granting/revoking principal's role is not authorised ..."
  [[nodiscard]] static EngineError role_not_authorised();
  // "consent expiry extends beyond its experiment's own expiry"
  [[nodiscard]] static EngineError consent_beyond_experiment_expiry();
  // "no active (unexpired, unrevoked) consent covers this security-relevant enablement request"
  [[nodiscard]] static EngineError no_active_consent();
  // "that consent has already expired or been revoked"
  [[nodiscard]] static EngineError consent_inactive();
  // "consent grant is only meaningful for security-relevant experiments"
  [[nodiscard]] static EngineError consent_for_standard_experiment();
  // "the experiment has passed its own expiry and can no longer be enabled"
  [[nodiscard]] static EngineError experiment_expired();
  // "policy fact {key} is derived by the engine ..." with the key in quoted form.
  [[nodiscard]] static EngineError derived_policy_fact(std::string key);
  // "policy ruleset document is not a valid PolicyRuleset: {reason}"
  [[nodiscard]] static EngineError ruleset_not_parsable(std::string reason);
  // "policy ruleset governs product {governed}, not {expected} — ..." with both
  // products in quoted form.
  [[nodiscard]] static EngineError ruleset_product_mismatch(std::string governed, std::string expected);
  // "policy ruleset failed validation and must not be evaluated: {validation_error}"
  [[nodiscard]] static EngineError ruleset_invalid(std::string validation_error);
  // "signed policy ruleset did not verify against any trusted key: {reason} — ..."
  [[nodiscard]] static EngineError ruleset_untrusted(std::string reason);
  // The invariant's text.
  [[nodiscard]] static EngineError contract(ContractError error) { return EngineError(std::move(error)); }
  // The core error's text.
  [[nodiscard]] static EngineError core(tandrel_contracts::CoreError error) { return EngineError(std::move(error)); }

  [[nodiscard]] EngineErrorKind kind() const { return kind_; }
  // The exact user-facing text of this error.
  [[nodiscard]] std::string text() const;

  // The carried identifier of the NotFound kinds; nullptr for other kinds.
  [[nodiscard]] const ExperimentId* experiment_id() const { return std::get_if<ExperimentId>(&payload_); }
  [[nodiscard]] const FlagId* flag_id() const { return std::get_if<FlagId>(&payload_); }
  [[nodiscard]] const ConsentId* consent_id() const { return std::get_if<ConsentId>(&payload_); }
  // The wrapped error of Contract / Core; nullptr for other kinds.
  [[nodiscard]] const ContractError* contract_error() const { return std::get_if<ContractError>(&payload_); }
  [[nodiscard]] const tandrel_contracts::CoreError* core_error() const {
    return std::get_if<tandrel_contracts::CoreError>(&payload_);
  }

  friend bool operator==(const EngineError&, const EngineError&) = default;

 private:
  struct Texts {
    std::string first;
    std::string second;
    friend bool operator==(const Texts&, const Texts&) = default;
  };
  using Payload = std::variant<std::monostate, ExperimentId, FlagId, ConsentId, Texts, ContractError,
                               tandrel_contracts::CoreError>;

  EngineError(EngineErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  EngineErrorKind kind_;
  Payload payload_;
};

}  // namespace vellari_engine
