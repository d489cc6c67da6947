/*
 * Tests evaluate, which turns a ruleset, a PolicyInput and the action being evaluated into a
 * PolicyDecision at a given time. Checks run in a fixed order: the input's action text against the
 * evaluated action, then the input's product against the ruleset's, then canonical hashing of the
 * input. Any failure yields no decision. Otherwise rules are scanned in order, and the first one
 * whose action, actor type, resource type, facts and context all hold sets the effect; with no
 * match the effect is NotApplicable. Each decision carries the ruleset id and version, an input
 * hash, a decision id and an optional expiry.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/blake3.hpp"
#include "policy/evaluate.hpp"
#include "policy_test_support.hpp"

namespace zz::policy {
namespace {

using zz::contracts::CoreErrorKind;
using zz::contracts::Timestamp;
using test_support::at;
using test_support::ruleset_of;
using test_support::ruleset_text;

PolicyActionId grant_action() { return PolicyActionId::parse("vellari:consent.grant").value(); }

// An administrator asking to grant a one-hour consent with a change ticket.
PolicyInput grant_input() {
  // Every default rule below matches this input: its action and product equal the ruleset's, and
  // its facts meet the change_ticket and window conditions used in the cases, since 3600 lies
  // within 1..86400 and below 86401.
  return PolicyInput{
      .tenant_id = zz::contracts::TenantId::from_str("11111111-2222-4333-8444-555555555555").value(),
      .workspace_id = zz::contracts::WorkspaceId::from_str("22222222-3333-4444-8555-666666666666").value(),
      .product_id = Slug::validate("vellari").value(),
      .resource_type = "experiment",
      .resource_id = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9",
      .actor_type = PolicyActorType::Administrator,
      .actor_id = "33333333-4444-4555-8666-777777777777",
      .action = "vellari:consent.grant",
      .facts = {{"change_ticket", "CHG-1"}, {"consent_window_seconds", "3600"}},
      .context = {},
      .requested_at = at("2030-01-01T00:00:00Z"),
      .schema_version = 1,
  };
}

const Timestamp kNow = at("2030-01-01T00:00:00Z");

// extra is raw JSON text spliced before the closing brace, so it must begin with a comma.
std::string rule(const std::string& id, const std::string& effect, const std::string& extra = "") {
  return "{\"rule_id\":\"" + id + "\",\"action\":\"vellari:consent.grant\",\"effect\":\"" + effect + "\"" + extra +
         "}";
}

// A failed evaluation is reported with its error text as a test failure.
PolicyDecision evaluated(const PolicyRuleset& ruleset, const PolicyInput& input) {
  auto decision = evaluate(ruleset, input, grant_action(), kNow);
  EXPECT_TRUE(decision.has_value()) << (decision ? "" : decision.error().text());
  return *decision;
}

TEST(EvaluateTest, FailuresComeInOrderAndIssueNoDecision) {
  const PolicyRuleset ruleset = ruleset_of(ruleset_text(rule("r1", "allow")));

  // The action differs only in case and the product is wrong too, yet the action error is the one
  // reported. So the action comparison is exact and runs first.
  PolicyInput wrong_case = grant_input();
  wrong_case.action = "vellari:Consent.grant";
  wrong_case.product_id = Slug::validate("other").value();  // the action check comes first
  auto r = evaluate(ruleset, wrong_case, grant_action(), kNow);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(),
            "validation failed: policy input action \"vellari:Consent.grant\" does not match the action being "
            "evaluated (\"vellari:consent.grant\") \u2014 a decision must not take its effect from one action while "
            "its input_hash binds another");

  // With the action right, a wrong input product is an error, not NotApplicable. Compare the test
  // below, where the evaluated action itself names another product.
  PolicyInput other_product = grant_input();
  other_product.product_id = Slug::validate("other").value();
  r = evaluate(ruleset, other_product, grant_action(), kNow);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(),
            "validation failed: policy input belongs to product other but this ruleset governs vellari \u2014 "
            "refusing to issue a decision bound to an input from a different product");

  // Two fact keys that are one key once normalised cannot be hashed canonically.
  PolicyInput ambiguous = grant_input();
  // The precomposed é and e plus a combining acute are distinct map keys. They normalise to the
  // same key, so the canonical text cannot be built, and the error quotes the precomposed
  // spelling.
  ambiguous.facts["caf\xc3\xa9"] = "1";
  ambiguous.facts["cafe\xcc\x81"] = "2";
  r = evaluate(ruleset, ambiguous, grant_action(), kNow);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), CoreErrorKind::CanonicalSerialization);
  EXPECT_EQ(r.error().text(),
            "canonical serialization failed: duplicate object key \"caf\xc3\xa9\" after Unicode normalisation");
}

TEST(EvaluateTest, AnEmptyRulesetIsNotApplicableWithTheInputHash) {
  // An empty ruleset still issues a decision: NotApplicable, not permitting, with no matched rule
  // and no expiry because no lifetime is set.
  const PolicyRuleset ruleset = ruleset_of(ruleset_text(""));
  const PolicyDecision first = evaluated(ruleset, grant_input());
  EXPECT_EQ(first.effect, Decision::NotApplicable);
  EXPECT_FALSE(first.permits());
  EXPECT_TRUE(first.matched_rules.empty());
  // The explanation names the ruleset as "<id> v<version>" and the action in its display form.
  EXPECT_EQ(first.explanation,
            "no rule in ruleset 6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36 v3 matched action vellari:consent.grant for this "
            "input");
  EXPECT_EQ(first.ruleset_id.to_string(), test_support::kRulesetId);
  EXPECT_EQ(first.ruleset_version, 3u);
  EXPECT_EQ(first.evaluated_at, kNow);
  EXPECT_FALSE(first.expires_at.has_value());
  // BLAKE3 of the canonical text of grant_input(), computed independently.
  EXPECT_EQ(first.input_hash.to_string(),
            "blake3:8aa09db65b8fe37675a870b95e3f780bcc471ba06bbeafc6088c7776400fdcee");

  // The same input gives the same hash but a new decision id each time, while any change, even to
  // context, changes the hash.
  const PolicyDecision second = evaluated(ruleset, grant_input());
  EXPECT_EQ(second.input_hash, first.input_hash);
  EXPECT_NE(second.decision_id, first.decision_id);

  PolicyInput changed = grant_input();
  changed.context["region"] = "eu";
  EXPECT_NE(evaluated(ruleset, changed).input_hash, first.input_hash);
}

TEST(EvaluateTest, TheFirstMatchingRuleDecides) {
  struct Case {
    std::string name;
    std::string rules;
    Decision effect;
    std::string rule_id;  // empty: nothing matched
    std::string explanation;
  };
  const std::string no_match =
      "no rule in ruleset 6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36 v3 matched action vellari:consent.grant for this input";
  // An earlier rule wins whatever its effect. The explanation quotes the rule id with quotes
  // escaped, then gives the rule name or "unnamed". Actor and resource type must match exactly,
  // case included. Rule x needs a window of at least 86401 and the input has 3600, so a's in_range
  // 1..86400 decides. Context conditions look only at the input's context, never its facts.
  const Case cases[] = {
      {"earlier allow beats later deny", rule("a", "allow", ",\"rule_name\":\"first\"") + "," + rule("d", "deny"),
       Decision::Allow, "a",
       "matched rule \"a\" (first) in ruleset 6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36 v3 for action vellari:consent.grant"},
      {"unnamed rule, quoted id", rule("d \\\"x\\\"", "deny") + "," + rule("a", "allow"), Decision::Deny, "d \"x\"",
       "matched rule \"d \\\"x\\\"\" (unnamed) in ruleset 6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36 v3 for action "
       "vellari:consent.grant"},
      {"other action skipped",
       "{\"rule_id\":\"x\",\"action\":\"vellari:consent.revoke\",\"effect\":\"deny\"}," + rule("a", "pass"),
       Decision::Pass, "a", ""},
      {"actor type must equal", rule("s", "deny", ",\"actor_type\":\"system\"") + "," +
                                    rule("a", "allow", ",\"actor_type\":\"administrator\""),
       Decision::Allow, "a", ""},
      {"resource type must equal exactly", rule("s", "deny", ",\"resource_type\":\"Experiment\"") + "," +
                                               rule("a", "allow", ",\"resource_type\":\"experiment\""),
       Decision::Allow, "a", ""},
      {"every fact must hold",
       rule("x", "deny",
            ",\"facts\":{\"change_ticket\":{\"op\":\"present\"},\"consent_window_seconds\":{\"op\":\"at_least\","
            "\"min\":86401}}") +
           "," +
           rule("a", "allow",
                ",\"facts\":{\"change_ticket\":{\"op\":\"present\"},\"consent_window_seconds\":{\"op\":\"in_range\","
                "\"min\":1,\"max\":86400}}"),
       Decision::Allow, "a", ""},
      {"context conditions never read facts",
       rule("x", "deny", ",\"context\":{\"change_ticket\":{\"op\":\"present\"}}"), Decision::NotApplicable, "",
       no_match},
      {"not_equals on a missing key fails", rule("x", "deny", ",\"facts\":{\"k\":{\"op\":\"not_equals\",\"value\":\"v\"}}"),
       Decision::NotApplicable, "", no_match},
      {"absent on a missing key holds", rule("x", "deny", ",\"facts\":{\"k\":{\"op\":\"absent\"}}"), Decision::Deny,
       "x", ""},
      {"warn permits when a document carries it", rule("w", "warn"), Decision::Warn, "w", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PolicyDecision decision = evaluated(ruleset_of(ruleset_text(c.rules)), grant_input());
    EXPECT_EQ(decision.effect, c.effect);
    // Only Allow and Warn permit, matching Decision's permits.
    EXPECT_EQ(decision.permits(), c.effect == Decision::Allow || c.effect == Decision::Warn);
    if (c.rule_id.empty()) {
      EXPECT_TRUE(decision.matched_rules.empty());
    } else {
      // The scan stops at the first match, so exactly one matched rule is reported.
      ASSERT_EQ(decision.matched_rules.size(), 1u);
      EXPECT_EQ(decision.matched_rules[0].rule_id, c.rule_id);
      EXPECT_EQ(decision.matched_rules[0].effect, c.effect);
    }
    if (!c.explanation.empty()) {
      EXPECT_EQ(decision.explanation, c.explanation);
    }
  }

  // A rule without actor_type matches every actor type.
  PolicyInput device = grant_input();
  device.actor_type = PolicyActorType::Device;
  EXPECT_EQ(evaluated(ruleset_of(ruleset_text(rule("any", "deny"))), device).effect, Decision::Deny);
  const PolicyDecision named = evaluated(ruleset_of(ruleset_text(rule("a", "allow", ",\"rule_name\":\"n\""))), device);
  // MatchedRule holds the rule id, its name and its effect.
  EXPECT_EQ(named.matched_rules[0], (MatchedRule{"a", "n", Decision::Allow}));
}

// Here the input and the evaluated action both name product other, not the ruleset's product. The
// result is NotApplicable with its own explanation rather than an error.
TEST(EvaluateTest, AnActionOfAnotherProductIsNotApplicable) {
  const PolicyRuleset ruleset = ruleset_of(ruleset_text(rule("a", "allow")));
  PolicyInput input = grant_input();
  input.action = "other:consent.grant";
  auto decision = evaluate(ruleset, input, PolicyActionId::parse("other:consent.grant").value(), kNow);
  ASSERT_TRUE(decision.has_value()) << decision.error().text();
  EXPECT_EQ(decision->effect, Decision::NotApplicable);
  EXPECT_TRUE(decision->matched_rules.empty());
  EXPECT_EQ(decision->explanation,
            "action other:consent.grant belongs to product other, not this ruleset's product vellari (ruleset "
            "6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36 v3) \u2014 no rule in it could ever govern this action");
}

TEST(EvaluateTest, DecisionsExpireAfterTheRulesetsLifetime) {
  struct Case {
    std::string name;
    std::string ttl;  // raw member, may be empty
    Timestamp now;
    std::optional<std::string> expires_at;
  };
  // expires_at is now plus decision_ttl_seconds with the fraction kept, so 00:00:00.25 plus 300 s
  // is 00:05:00.25. The sum may land exactly on 9999-12-31T23:59:59.999999999. If it would pass
  // that instant, as 23:59:58 plus 2 s does, the decision simply has no expiry.
  const Case cases[] = {
      {"one hour", ",\"decision_ttl_seconds\":3600", at("2030-01-01T00:00:00Z"), "2030-01-01T01:00:00Z"},
      {"keeps the fraction", ",\"decision_ttl_seconds\":300", at("2030-01-01T00:00:00.25Z"),
       "2030-01-01T00:05:00.25Z"},
      {"no lifetime", "", at("2030-01-01T00:00:00Z"), std::nullopt},
      {"last instant reachable", ",\"decision_ttl_seconds\":1", at("9999-12-31T23:59:58.999999999Z"),
       "9999-12-31T23:59:59.999999999Z"},
      {"beyond the last instant", ",\"decision_ttl_seconds\":2", at("9999-12-31T23:59:58Z"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decision = evaluate(ruleset_of(ruleset_text(rule("a", "allow"), c.ttl)), grant_input(), grant_action(), c.now);
    ASSERT_TRUE(decision.has_value());
    // evaluated_at comes from the now argument, not from the input's requested_at, which stays at
    // 2030-01-01.
    EXPECT_EQ(decision->evaluated_at, c.now);
    ASSERT_EQ(decision->expires_at.has_value(), c.expires_at.has_value());
    if (c.expires_at) {
      EXPECT_EQ(decision->expires_at->to_rfc3339(), *c.expires_at);
    }
  }
}

}  // namespace
}  // namespace zz::policy
