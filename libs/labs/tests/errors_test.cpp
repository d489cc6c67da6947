/*
 * Pins the exact kind and message of each ContractError and EngineError factory, so that any
 * change of wording shows up as a failing case. Each test builds a table of error, expected kind
 * and expected text, then walks it. SCOPED_TRACE labels any failure with the row's expected text.
 * Engine errors that wrap a contract or core error are checked to report the wrapper's kind but
 * the wrapped error's own text. A last test checks the pointer accessors: the member that matches
 * the error's cause is non-null, and the other members checked are null.
 */
#include "labs/errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "labs_test_support.hpp"

namespace zz::labs {
namespace {

using test_support::id_of;
using test_support::kExperiment;

// One table row: a constructed error, the kind it must report, and the full text it must render.
// Both the kind and the text are compared for exact equality.
struct ContractCase {
  ContractError error;
  ContractErrorKind kind;
  std::string text;
};

// Text arguments are spliced into contract messages verbatim. The rule-name row passes embedded
// quotes to show that they come out unescaped, as beta "users" inside the sentence.
TEST(ContractErrorText, EveryKindShowsItsExactText) {
  const std::vector<ContractCase> cases = {
      {ContractError::flag_kind_mismatch("Boolean"), ContractErrorKind::FlagKindMismatch,
       "flag kind Boolean does not match the type of its default value"},
      {ContractError::variant_flag_without_variants(), ContractErrorKind::VariantFlagWithoutVariants,
       "a variant-kind flag must declare at least one variant"},
      {ContractError::default_not_declared(), ContractErrorKind::DefaultNotDeclared,
       "the default value is not one of this flag's declared variants"},
      {ContractError::rule_variant_not_declared("beta \"users\""), ContractErrorKind::RuleVariantNotDeclared,
       "rule beta \"users\" resolves to a variant this flag does not declare"},
      {ContractError::security_flag_default_on(), ContractErrorKind::SecurityFlagDefaultOn,
       "security-relevant flags must default to the off value (false, or 0%) — there is no way to express a "
       "default-on experimental security flag"},
      {ContractError::security_flag_variant_kind(), ContractErrorKind::SecurityFlagVariantKind,
       "security-relevant flags must be boolean- or percentage-kind, not variant"},
      {ContractError::guarded_flag_not_enforced("AuditChain"), ContractErrorKind::GuardedFlagNotEnforced,
       "a flag guarding AuditChain must be boolean-kind and default to the enforced (true) value — the guarantee "
       "cannot be represented as disabled"},
      {ContractError::guarded_rule_not_enforced("rollout", "Encryption"), ContractErrorKind::GuardedRuleNotEnforced,
       "rule rollout on a flag guarding Encryption does not resolve to the enforced value — no experiment may "
       "weaken a shipped security guarantee"},
      {ContractError::guarded_flag_not_security_relevant(), ContractErrorKind::GuardedFlagNotSecurityRelevant,
       "a flag guarding a security capability must itself be risk_level = security_relevant"},
      {ContractError::duplicate_rule_name(), ContractErrorKind::DuplicateRuleName,
       "duplicate rule name on the same flag"},
      {ContractError::empty_consent_reason(), ContractErrorKind::EmptyConsentReason,
       "consent reason must not be empty — a consent grant must be recorded, not implied"},
      {ContractError::security_experiment_without_expiry(), ContractErrorKind::SecurityExperimentWithoutExpiry,
       "security-relevant experiments must declare an expiry — an experiment cannot be left silently on forever"},
      {ContractError::expiry_not_after_creation(), ContractErrorKind::ExpiryNotAfterCreation,
       "expiry is not after creation time"},
      {ContractError::consent_expiry_not_after_grant(), ContractErrorKind::ConsentExpiryNotAfterGrant,
       "consent expiry is not after its grant time — a consent cannot be granted already expired"},
      {ContractError::ended_before_started(), ContractErrorKind::EndedBeforeStarted,
       "experiment ended before it started"},
      {ContractError::illegal_experiment_transition(), ContractErrorKind::IllegalExperimentTransition,
       "illegal experiment status transition"},
      {ContractError::illegal_flag_transition(), ContractErrorKind::IllegalFlagTransition,
       "illegal flag status transition"},
      {ContractError::consent_already_revoked(), ContractErrorKind::ConsentAlreadyRevoked,
       "consent has already been revoked"},
  };
  for (const auto& c : cases) {
    // Without this trace a failed EXPECT_EQ would not say which of the eighteen rows broke. The
    // expected text makes each row's label unique.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.text(), c.text);
  }
}

// Same row shape as ContractCase, but for EngineError, whose kinds include Contract and Core for
// wrapped errors.
struct EngineCase {
  EngineError error;
  EngineErrorKind kind;
  std::string text;
};

// The not-found messages carry no id; the id travels as payload, and the payload test below checks
// it. derived_policy_fact and ruleset_product_mismatch quote their arguments with JSON-style
// escaping: an embedded " becomes \" and a backslash becomes \\. ruleset_not_parsable,
// ruleset_invalid and ruleset_untrusted append their detail unquoted. The last four rows build
// wrappers both through the named factory and through the converting constructor. Both paths must
// give the same kind and pass the inner text through unchanged.
TEST(EngineErrorText, EveryKindShowsItsExactText) {
  const std::vector<EngineCase> cases = {
      {EngineError::experiment_not_found(id_of<ExperimentId>(kExperiment)), EngineErrorKind::ExperimentNotFound,
       "no experiment registered under this id"},
      {EngineError::flag_not_found(FlagId::generate()), EngineErrorKind::FlagNotFound,
       "no flag registered under this id"},
      {EngineError::consent_not_found(ConsentId::generate()), EngineErrorKind::ConsentNotFound,
       "no consent registered under this id"},
      {EngineError::security_flag_under_standard_experiment(), EngineErrorKind::SecurityFlagUnderStandardExperiment,
       "a security-relevant flag cannot belong to a Standard-risk experiment"},
      {EngineError::experiment_closed(), EngineErrorKind::ExperimentClosed,
       "the parent experiment is retired or killed and accepts no new flags"},
      {EngineError::decision_not_permitting(), EngineErrorKind::DecisionNotPermitting,
       "the policy decision presented does not permit this action — fail-closed: only Allow or Warn permit"},
      {EngineError::role_not_authorised(), EngineErrorKind::RoleNotAuthorised,
       "the granting/revoking principal's role is not authorised to act on security-relevant consent — "
       "administrator or system only"},
      {EngineError::consent_beyond_experiment_expiry(), EngineErrorKind::ConsentBeyondExperimentExpiry,
       "consent expiry extends beyond its experiment's own expiry"},
      {EngineError::no_active_consent(), EngineErrorKind::NoActiveConsent,
       "no active (unexpired, unrevoked) consent covers this security-relevant enablement request"},
      {EngineError::consent_inactive(), EngineErrorKind::ConsentInactive,
       "that consent has already expired or been revoked"},
      {EngineError::consent_for_standard_experiment(), EngineErrorKind::ConsentForStandardExperiment,
       "consent grant is only meaningful for security-relevant experiments"},
      {EngineError::experiment_expired(), EngineErrorKind::ExperimentExpired,
       "the experiment has passed its own expiry and can no longer be enabled"},
      {EngineError::derived_policy_fact("consent.\"active\"\\x"), EngineErrorKind::DerivedPolicyFact,
       "policy fact \"consent.\\\"active\\\"\\\\x\" is derived by the engine from its own records and cannot be "
       "supplied by the caller — an operator who could set it would be declaring the policy answer, not being "
       "subject to it"},
      {EngineError::ruleset_not_parsable("missing field `rules`"), EngineErrorKind::RulesetNotParsable,
       "policy ruleset document is not a valid PolicyRuleset: missing field `rules`"},
      {EngineError::ruleset_product_mismatch("zorvane", "vel\"lari"), EngineErrorKind::RulesetProductMismatch,
       "policy ruleset governs product \"zorvane\", not \"vel\\\"lari\" — a ruleset must not decide another "
       "product's actions"},
      {EngineError::ruleset_invalid("rule \"a\" is unreachable"), EngineErrorKind::RulesetInvalid,
       "policy ruleset failed validation and must not be evaluated: rule \"a\" is unreachable"},
      {EngineError::ruleset_untrusted("no key matched"), EngineErrorKind::RulesetUntrusted,
       "signed policy ruleset did not verify against any trusted key: no key matched — an unsigned ruleset, or "
       "one signed by a key nothing has trusted, is refused outright"},
      {EngineError::contract(ContractError::illegal_experiment_transition()), EngineErrorKind::Contract,
       "illegal experiment status transition"},
      {EngineError(ContractError::flag_kind_mismatch("Variant")), EngineErrorKind::Contract,
       "flag kind Variant does not match the type of its default value"},
      {EngineError::core(zz::contracts::CoreError::validation("bad input")), EngineErrorKind::Core,
       "validation failed: bad input"},
      {EngineError(zz::contracts::CoreError::signature_verification()), EngineErrorKind::Core,
       "signature verification failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.text(), c.text);
  }
}

// Payload is exposed through accessors that return nullptr when the error carries no such item.
// Callers must check for null before dereferencing.
TEST(EngineErrorPayload, CarriesTheMissingIdAndTheWrappedError) {
  const auto id = id_of<ExperimentId>(kExperiment);
  const EngineError not_found = EngineError::experiment_not_found(id);
  // ASSERT rather than EXPECT, so the test stops before the next line dereferences a null pointer.
  ASSERT_NE(not_found.experiment_id(), nullptr);
  EXPECT_EQ(*not_found.experiment_id(), id);
  EXPECT_EQ(not_found.flag_id(), nullptr);
  EXPECT_EQ(not_found.contract_error(), nullptr);

  // Copy-initialisation from a ContractError relies on the implicit conversion into EngineError.
  // This is the same path as the EngineError(ContractError) rows above.
  const EngineError wrapped = ContractError::ended_before_started();
  ASSERT_NE(wrapped.contract_error(), nullptr);
  EXPECT_EQ(*wrapped.contract_error(), ContractError::ended_before_started());
  EXPECT_EQ(wrapped.core_error(), nullptr);
}

}  // namespace
}  // namespace zz::labs
