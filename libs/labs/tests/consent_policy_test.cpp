/*
 * Tests the default consent ruleset and how a ConsentGrantRequest is turned into a policy input
 * and evaluated. request() builds a grant for a fixed experiment that expires window seconds after
 * kNow, so each case gives its window as a plain number. The decision cases pin which rule fires
 * for each combination of role, ticket, window, risk and scope, and the input test pins the facts
 * the engine derives itself. The last test shows that those derived keys are refused when a caller
 * supplies them as facts but are ignored as context.
 */
#include "labs/consent_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "labs_test_support.hpp"

namespace zz::labs {
namespace {

using zz::policy::Decision;
using zz::policy::PolicyActorType;
using zz::policy::PolicyValues;
using test_support::at;
using test_support::id_of;

// Fixed evaluation instant. Every decision below expires five minutes after it, matching the
// ruleset's 300-second decision TTL.
const Timestamp kNow = at("2030-01-01T00:00:00Z");

ConsentGrantRequest request(PolicyActorType role, std::int64_t window, PolicyValues facts,
                            RiskLevel risk = RiskLevel::SecurityRelevant,
                            ConsentScopeKind scope = ConsentScopeKind::Experiment) {
  // A negative window gives an expiry before kNow, and saturating_add_seconds keeps large windows
  // within Timestamp's range.
  return ConsentGrantRequest{
      .expires_at = kNow.saturating_add_seconds(window),
      .experiment_id = id_of<ExperimentId>(test_support::kExperiment),
      .tenant_id = test_support::tenant(),
      .workspace_id = test_support::workspace(),
      .risk_level = risk,
      .granted_by = test_support::actor(),
      .role = role,
      .scope_kind = scope,
      .facts = std::move(facts),
      .context = {},
  };
}

TEST(ConsentPolicy, DefaultRulesetHasItsFixedIdentity) {
  auto ruleset = default_consent_ruleset();
  ASSERT_TRUE(ruleset.has_value()) << ruleset.error().text();
  EXPECT_EQ(ruleset->ruleset_id.to_string(), "6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36");
  EXPECT_EQ(ruleset->product_id.as_str(), "vellari");
  EXPECT_EQ(ruleset->version, 1u);
  EXPECT_EQ(ruleset->decision_ttl_seconds, 300u);
  ASSERT_EQ(ruleset->rules.size(), 3u);
  for (const auto& rule : ruleset->rules) EXPECT_EQ(rule.action.to_string(), "vellari:consent.grant");
  auto action = consent_grant_action();
  ASSERT_TRUE(action.has_value());
  EXPECT_EQ(action->to_string(), "vellari:consent.grant");
}

TEST(ConsentPolicy, DefaultRulesetDecisions) {
  const std::string admin_rule = "administrator-grant-with-change-ticket";
  const std::string system_rule = "system-grant-with-change-ticket";
  const std::string too_long = "consent-window-too-long";
  // Only the presence of a change_ticket fact matters: an empty value still matches, while a
  // missing key gives NotApplicable.
  const PolicyValues ticket = {{"change_ticket", "CHG-1"}};
  struct Case {
    std::string name;
    ConsentGrantRequest request;
    Decision effect;
    std::string rule;  // empty: no rule matched
  };
  // A window over 86400 seconds is denied before any allow rule is tried, whatever the role or
  // ticket. A window of exactly 86400 or of 1 second can be allowed, while 0 or a negative window
  // matches nothing. User and Service roles and standard-risk experiments also match nothing. Flag
  // scope is judged the same as experiment scope.
  const std::vector<Case> cases = {
      {"administrator, one hour", request(PolicyActorType::Administrator, 3600, ticket), Decision::Allow, admin_rule},
      {"empty ticket still counts", request(PolicyActorType::Administrator, 3600, {{"change_ticket", ""}}),
       Decision::Allow, admin_rule},
      {"no ticket", request(PolicyActorType::Administrator, 3600, {}), Decision::NotApplicable, ""},
      {"window 86400, system", request(PolicyActorType::System, 86400, ticket), Decision::Allow, system_rule},
      {"window 86400, administrator", request(PolicyActorType::Administrator, 86400, ticket), Decision::Allow,
       admin_rule},
      {"window 86401 denied first", request(PolicyActorType::Administrator, 86401, ticket), Decision::Deny, too_long},
      {"window 86401 denied to anyone", request(PolicyActorType::User, 86401, {}), Decision::Deny, too_long},
      {"user", request(PolicyActorType::User, 86400, ticket), Decision::NotApplicable, ""},
      {"service", request(PolicyActorType::Service, 3600, ticket), Decision::NotApplicable, ""},
      {"window of one second", request(PolicyActorType::System, 1, ticket), Decision::Allow, system_rule},
      {"window zero", request(PolicyActorType::Administrator, 0, ticket), Decision::NotApplicable, ""},
      {"window negative", request(PolicyActorType::Administrator, -60, ticket), Decision::NotApplicable, ""},
      {"standard experiment",
       request(PolicyActorType::Administrator, 3600, ticket, RiskLevel::Standard), Decision::NotApplicable, ""},
      {"flag scope", request(PolicyActorType::Administrator, 3600, ticket, RiskLevel::SecurityRelevant,
                             ConsentScopeKind::Flag),
       Decision::Allow, admin_rule},
  };
  auto ruleset = default_consent_ruleset();
  ASSERT_TRUE(ruleset.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decision = decide_consent_grant(*ruleset, c.request, kNow);
    ASSERT_TRUE(decision.has_value()) << decision.error().text();
    EXPECT_EQ(decision->effect, c.effect);
    EXPECT_EQ(decision->ruleset_id, ruleset->ruleset_id);
    // The decision's expiry is requested_at plus 300 seconds whatever the effect.
    EXPECT_EQ(decision->expires_at, at("2030-01-01T00:05:00Z"));
    // With no match the effect is NotApplicable, and the explanation names the ruleset id, version
    // and action.
    if (c.rule.empty()) {
      EXPECT_TRUE(decision->matched_rules.empty());
      EXPECT_EQ(decision->explanation,
                "no rule in ruleset 6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36 v1 matched action vellari:consent.grant for "
                "this input");
    } else {
      ASSERT_EQ(decision->matched_rules.size(), 1u);
      EXPECT_EQ(decision->matched_rules[0].rule_id, c.rule);
    }
  }
  // A matched rule's explanation quotes the rule id with its description, followed by the ruleset
  // and action.
  auto allowed = decide_consent_grant(*ruleset, request(PolicyActorType::Administrator, 3600, ticket), kNow);
  ASSERT_TRUE(allowed.has_value());
  EXPECT_EQ(allowed->explanation,
            "matched rule \"administrator-grant-with-change-ticket\" (administrator, change ticket on record) in "
            "ruleset 6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36 v1 for action vellari:consent.grant");
}

TEST(ConsentPolicy, InputCarriesTheDerivedFacts) {
  auto action = consent_grant_action();
  ASSERT_TRUE(action.has_value());
  // Standard risk and Flag scope here show that the derived facts come from the request's own
  // fields.
  ConsentGrantRequest flag_request = request(PolicyActorType::System, 7200, {{"change_ticket", "T"}, {"a", "b"}},
                                             RiskLevel::Standard, ConsentScopeKind::Flag);
  // A context entry under a derived key passes through unchanged and does not override the derived
  // fact.
  flag_request.context = {{"experiment_risk", "security-relevant"}};
  const auto input = consent_grant_input(flag_request, *action, kNow);
  EXPECT_EQ(input.resource_type, "experiment");
  EXPECT_EQ(input.resource_id, std::string(test_support::kExperiment));
  EXPECT_EQ(input.actor_type, PolicyActorType::System);
  EXPECT_EQ(input.actor_id, std::string(test_support::kActor));
  EXPECT_EQ(input.action, "vellari:consent.grant");
  EXPECT_EQ(input.product_id.as_str(), "vellari");
  EXPECT_EQ(input.tenant_id, test_support::tenant());
  EXPECT_EQ(input.requested_at, kNow);
  EXPECT_EQ(input.schema_version, 1);
  // The caller's facts are merged with experiment_risk, consent_scope and consent_window_seconds
  // in key order. The window is 7200 because expires_at is kNow plus 7200.
  EXPECT_EQ(input.facts, (PolicyValues{{"a", "b"},
                                       {"change_ticket", "T"},
                                       {"consent_scope", "flag"},
                                       {"consent_window_seconds", "7200"},
                                       {"experiment_risk", "standard"}}));
  EXPECT_EQ(input.context, flag_request.context);

  // Whole seconds, a negative window written with its sign, and saturation at
  // the ends of the range.
  const auto window = [&](Timestamp expires, Timestamp now) {
    // The zero window is replaced by setting expires_at directly, so the ends of the Timestamp
    // range can be reached.
    ConsentGrantRequest r = request(PolicyActorType::System, 0, {});
    r.expires_at = expires;
    return consent_grant_input(r, *action, now).facts.at("consent_window_seconds");
  };
  // 1.9 seconds truncates to 1 rather than rounding to 2.
  EXPECT_EQ(window(at("2030-01-01T00:00:01.9Z"), kNow), "1");
  // An expiry one minute before now is written as -60.
  EXPECT_EQ(window(at("2029-12-31T23:59:00Z"), kNow), "-60");
  // The widest span is reported as the exact difference of the two ends' unix seconds.
  EXPECT_EQ(window(Timestamp::max_value(), Timestamp::min_value()), std::to_string(
      Timestamp::max_value().unix_seconds() - Timestamp::min_value().unix_seconds()));
}

TEST(ConsentPolicy, DerivedFactKeysAreRefusedFromTheCaller) {
  auto ruleset = default_consent_ruleset();
  ASSERT_TRUE(ruleset.has_value());
  // A derived key supplied as a caller fact fails the whole call with an error rather than
  // producing a Deny.
  for (const std::string key : {"experiment_risk", "consent_scope", "consent_window_seconds"}) {
    SCOPED_TRACE(key);
    auto decision = decide_consent_grant(
        *ruleset, request(PolicyActorType::Administrator, 3600, {{key, "x"}, {"change_ticket", "T"}}), kNow);
    ASSERT_FALSE(decision.has_value());
    EXPECT_EQ(decision.error().text(),
              "policy fact \"" + key +
                  "\" is derived by the engine from its own records and cannot be supplied by the caller \u2014 an "
                  "operator who could set it would be declaring the policy answer, not being subject to it");
  }
  // The first in key order is reported.
  auto both = decide_consent_grant(
      *ruleset, request(PolicyActorType::Administrator, 3600, {{"experiment_risk", "x"}, {"consent_scope", "y"}}),
      kNow);
  ASSERT_FALSE(both.has_value());
  // consent_scope sorts before experiment_risk, so it is the key named.
  EXPECT_NE(both.error().text().find("\"consent_scope\""), std::string::npos);

  // The same keys as context entries are accepted and change nothing.
  ConsentGrantRequest with_context = request(PolicyActorType::Administrator, 3600, {});
  // Context is not checked for derived keys. With no change_ticket fact, the result is
  // NotApplicable.
  with_context.context = {{"experiment_risk", "security-relevant"}, {"consent_window_seconds", "5"}};
  auto decision = decide_consent_grant(*ruleset, with_context, kNow);
  ASSERT_TRUE(decision.has_value());
  EXPECT_EQ(decision->effect, Decision::NotApplicable);
}

}  // namespace
}  // namespace zz::labs
