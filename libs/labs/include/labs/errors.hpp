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

namespace zz::labs {

// Each kind of ContractError with its text, "{}" filled with the error's
// values in order (flag kind and capability in their display forms, rule
// names unquoted).
#define ZZ_CONTRACT_ERRORS(X)                                                                                     \
  X(FlagKindMismatch, "flag kind {} does not match the type of its default value")                                \
  X(VariantFlagWithoutVariants, "a variant-kind flag must declare at least one variant")                          \
  X(DefaultNotDeclared, "the default value is not one of this flag's declared variants")                          \
  X(RuleVariantNotDeclared, "rule {} resolves to a variant this flag does not declare")                           \
  X(SecurityFlagDefaultOn,                                                                                        \
    "security-relevant flags must default to the off value (false, or 0%) \u2014 there is no way to express a "   \
    "default-on experimental security flag")                                                                      \
  X(SecurityFlagVariantKind, "security-relevant flags must be boolean- or percentage-kind, not variant")          \
  X(GuardedFlagNotEnforced,                                                                                       \
    "a flag guarding {} must be boolean-kind and default to the enforced (true) value \u2014 the guarantee "      \
    "cannot be represented as disabled")                                                                          \
  X(GuardedRuleNotEnforced,                                                                                       \
    "rule {} on a flag guarding {} does not resolve to the enforced value \u2014 no experiment may weaken a "     \
    "shipped security guarantee")                                                                                 \
  X(GuardedFlagNotSecurityRelevant,                                                                               \
    "a flag guarding a security capability must itself be risk_level = security_relevant")                       \
  X(DuplicateRuleName, "duplicate rule name on the same flag")                                                    \
  X(EmptyConsentReason, "consent reason must not be empty \u2014 a consent grant must be recorded, not implied")  \
  X(SecurityExperimentWithoutExpiry,                                                                              \
    "security-relevant experiments must declare an expiry \u2014 an experiment cannot be left silently on "       \
    "forever")                                                                                                    \
  X(ExpiryNotAfterCreation, "expiry is not after creation time")                                                  \
  X(ConsentExpiryNotAfterGrant,                                                                                   \
    "consent expiry is not after its grant time \u2014 a consent cannot be granted already expired")              \
  X(EndedBeforeStarted, "experiment ended before it started")                                                     \
  X(IllegalExperimentTransition, "illegal experiment status transition")                                          \
  X(IllegalFlagTransition, "illegal flag status transition")                                                      \
  X(ConsentAlreadyRevoked, "consent has already been revoked")

// Kinds of ContractError, in declaration order.
enum class ContractErrorKind : std::uint8_t {
#define ZZ_ERROR_KIND(kind, text) kind,
  ZZ_CONTRACT_ERRORS(ZZ_ERROR_KIND)
#undef ZZ_ERROR_KIND
};

// A record invariant violation, raised by record constructors, record changes
// and record reads. Only its text() ever reaches a user.
class ContractError {
 public:
  // One named constructor per kind; the texts are the rows of ZZ_CONTRACT_ERRORS.
  [[nodiscard]] static ContractError flag_kind_mismatch(std::string kind);
  [[nodiscard]] static ContractError variant_flag_without_variants();
  [[nodiscard]] static ContractError default_not_declared();
  [[nodiscard]] static ContractError rule_variant_not_declared(std::string rule);
  [[nodiscard]] static ContractError security_flag_default_on();
  [[nodiscard]] static ContractError security_flag_variant_kind();
  [[nodiscard]] static ContractError guarded_flag_not_enforced(std::string capability);
  [[nodiscard]] static ContractError guarded_rule_not_enforced(std::string rule, std::string capability);
  [[nodiscard]] static ContractError guarded_flag_not_security_relevant();
  [[nodiscard]] static ContractError duplicate_rule_name();
  [[nodiscard]] static ContractError empty_consent_reason();
  [[nodiscard]] static ContractError security_experiment_without_expiry();
  [[nodiscard]] static ContractError expiry_not_after_creation();
  [[nodiscard]] static ContractError consent_expiry_not_after_grant();
  [[nodiscard]] static ContractError ended_before_started();
  [[nodiscard]] static ContractError illegal_experiment_transition();
  [[nodiscard]] static ContractError illegal_flag_transition();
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

// Each kind of EngineError with its text, "{}" filled with the error's values
// in order (policy facts and products in their quoted forms). Contract and
// Core show the wrapped error's own text.
#define ZZ_ENGINE_ERRORS(X)                                                                                       \
  X(ExperimentNotFound, "no experiment registered under this id")                                                 \
  X(FlagNotFound, "no flag registered under this id")                                                             \
  X(ConsentNotFound, "no consent registered under this id")                                                       \
  X(SecurityFlagUnderStandardExperiment, "a security-relevant flag cannot belong to a Standard-risk experiment")   \
  X(ExperimentClosed, "the parent experiment is retired or killed and accepts no new flags")                      \
  X(DecisionNotPermitting,                                                                                        \
    "the policy decision presented does not permit this action \u2014 fail-closed: only Allow or Warn permit")    \
  X(RoleNotAuthorised,                                                                                            \
    "the granting/revoking principal's role is not authorised to act on security-relevant consent \u2014 "        \
    "administrator or system only")                                                                               \
  X(ConsentBeyondExperimentExpiry, "consent expiry extends beyond its experiment's own expiry")                   \
  X(NoActiveConsent, "no active (unexpired, unrevoked) consent covers this security-relevant enablement request") \
  X(ConsentInactive, "that consent has already expired or been revoked")                                          \
  X(ConsentForStandardExperiment, "consent grant is only meaningful for security-relevant experiments")           \
  X(ExperimentExpired, "the experiment has passed its own expiry and can no longer be enabled")                   \
  X(DerivedPolicyFact,                                                                                            \
    "policy fact {} is derived by the engine from its own records and cannot be supplied by the caller \u2014 "   \
    "an operator who could set it would be declaring the policy answer, not being subject to it")                 \
  X(RulesetNotParsable, "policy ruleset document is not a valid PolicyRuleset: {}")                               \
  X(RulesetProductMismatch,                                                                                       \
    "policy ruleset governs product {}, not {} \u2014 a ruleset must not decide another product's actions")       \
  X(RulesetInvalid, "policy ruleset failed validation and must not be evaluated: {}")                             \
  X(RulesetUntrusted,                                                                                             \
    "signed policy ruleset did not verify against any trusted key: {} \u2014 an unsigned ruleset, or one signed " \
    "by a key nothing has trusted, is refused outright")                                                          \
  X(Contract, "{}")                                                                                               \
  X(Core, "{}")

// Kinds of EngineError, in declaration order.
enum class EngineErrorKind : std::uint8_t {
#define ZZ_ERROR_KIND(kind, text) kind,
  ZZ_ENGINE_ERRORS(ZZ_ERROR_KIND)
#undef ZZ_ERROR_KIND
};

// The refusal of a registry operation or engine policy helper. Only its text()
// ever reaches a user; the wrapped kinds show the wrapped error's text unchanged.
class EngineError {
 public:
  // Wraps a record invariant violation (kind Contract); implicit so that
  // ZZ_TRY can pass a ContractError up from a record operation.
  EngineError(ContractError error);  // NOLINT(google-explicit-constructor)
  // Wraps a core error (kind Core); implicit for the same reason.
  EngineError(zz::contracts::CoreError error);  // NOLINT(google-explicit-constructor)

  // One named constructor per kind; the texts are the rows of ZZ_ENGINE_ERRORS.
  [[nodiscard]] static EngineError experiment_not_found(ExperimentId id);
  [[nodiscard]] static EngineError flag_not_found(FlagId id);
  [[nodiscard]] static EngineError consent_not_found(ConsentId id);
  [[nodiscard]] static EngineError security_flag_under_standard_experiment();
  [[nodiscard]] static EngineError experiment_closed();
  [[nodiscard]] static EngineError decision_not_permitting();
  [[nodiscard]] static EngineError role_not_authorised();
  [[nodiscard]] static EngineError consent_beyond_experiment_expiry();
  [[nodiscard]] static EngineError no_active_consent();
  [[nodiscard]] static EngineError consent_inactive();
  [[nodiscard]] static EngineError consent_for_standard_experiment();
  [[nodiscard]] static EngineError experiment_expired();
  [[nodiscard]] static EngineError derived_policy_fact(std::string key);
  [[nodiscard]] static EngineError ruleset_not_parsable(std::string reason);
  [[nodiscard]] static EngineError ruleset_product_mismatch(std::string governed, std::string expected);
  [[nodiscard]] static EngineError ruleset_invalid(std::string validation_error);
  [[nodiscard]] static EngineError ruleset_untrusted(std::string reason);
  // The invariant's text.
  [[nodiscard]] static EngineError contract(ContractError error) { return EngineError(std::move(error)); }
  // The core error's text.
  [[nodiscard]] static EngineError core(zz::contracts::CoreError error) { return EngineError(std::move(error)); }

  [[nodiscard]] EngineErrorKind kind() const { return kind_; }
  // The exact user-facing text of this error.
  [[nodiscard]] std::string text() const;

  // The carried identifier of the NotFound kinds; nullptr for other kinds.
  [[nodiscard]] const ExperimentId* experiment_id() const { return std::get_if<ExperimentId>(&payload_); }
  [[nodiscard]] const FlagId* flag_id() const { return std::get_if<FlagId>(&payload_); }
  [[nodiscard]] const ConsentId* consent_id() const { return std::get_if<ConsentId>(&payload_); }
  // The wrapped error of Contract / Core; nullptr for other kinds.
  [[nodiscard]] const ContractError* contract_error() const { return std::get_if<ContractError>(&payload_); }
  [[nodiscard]] const zz::contracts::CoreError* core_error() const {
    return std::get_if<zz::contracts::CoreError>(&payload_);
  }

  friend bool operator==(const EngineError&, const EngineError&) = default;

 private:
  struct Texts {
    std::string first;
    std::string second;
    friend bool operator==(const Texts&, const Texts&) = default;
  };
  using Payload = std::variant<std::monostate, ExperimentId, FlagId, ConsentId, Texts, ContractError,
                               zz::contracts::CoreError>;

  EngineError(EngineErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  EngineErrorKind kind_;
  Payload payload_;
};

}  // namespace zz::labs
