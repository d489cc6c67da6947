/*
 * Tests the feature-flag model: flag validation, creating a flag, status changes, adding rules,
 * how values display, JSON reading and writing, and the dump view. Most tests are tables of cases,
 * and each case states the exact error text it expects. When two checks could both fail, the
 * single message that comes back shows which check runs first. The JSON tests write a value,
 * compare the text, read it back and compare for equality. Hand-written and deliberately broken
 * text shows that reading applies the same validation as construction. Tests change fields of
 * boolean_flag() directly to reach states that the constructors would refuse.
 */
#include "labs/flag.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "labs_test_support.hpp"

namespace zz::labs {
namespace {

using test_support::at;
using test_support::boolean_flag;
using test_support::id_of;

// Expected error texts that several cases share. EXPECT_EQ compares whole strings, so these must
// match the library's messages exactly, including the em dash.
constexpr std::string_view kDefaultOn =
    "security-relevant flags must default to the off value (false, or 0%) \u2014 there is no way to express a "
    "default-on experimental security flag";
constexpr std::string_view kVariantSecurity =
    "security-relevant flags must be boolean- or percentage-kind, not variant";
constexpr std::string_view kGuardNotSecurity =
    "a flag guarding a security capability must itself be risk_level = security_relevant";

// The criteria are always a 50% rollout. Only the rule name and outcome vary, because every check
// exercised here looks only at those two.
EligibilityRule rule(std::string name, FlagValue outcome) {
  return EligibilityRule{std::move(name), EligibilityCriteria::percentage_rollout(50), std::move(outcome)};
}

// Order is read off cases where two checks could fail. "duplicate name before kind" has a second
// r1 whose outcome is the wrong kind, yet reports the duplicate. "security variant fails variant
// checks first" reports the empty-variant error instead of the security one. "guard on a standard
// flag" reports the guard rule although the default is nonzero. A mismatched rule outcome reuses
// the default-value kind message.
TEST(ValidateFlag, ChecksInTheirOrder) {
  using enum FlagKind;
  const auto on = FlagValue::boolean(true);
  const auto off = FlagValue::boolean(false);
  const auto red = FlagValue::variant("red");
  // Listed in sorted order with no repeats, the same form FeatureFlag::create produces.
  const std::vector<std::string> colours = {"green", "red"};
  struct Case {
    std::string name;
    FlagKind kind;
    std::vector<std::string> variants;
    FlagValue default_value;
    RiskLevel risk;
    std::optional<GuardedCapability> guard;
    std::vector<EligibilityRule> rules;
    std::string expected;  // empty: valid
  };
  const auto standard = RiskLevel::Standard;
  const auto security = RiskLevel::SecurityRelevant;
  // Field order in each row: name, kind, variants, default, risk, guard, rules, expected text.
  const std::vector<Case> cases = {
      {"boolean with percentage default", Boolean, {}, FlagValue::percentage(0), standard, {}, {},
       "flag kind Boolean does not match the type of its default value"},
      {"variant flag with declared default", Variant, colours, red, standard, {}, {}, ""},
      {"variant default not declared", Variant, colours, FlagValue::variant("blue"), standard, {}, {},
       "the default value is not one of this flag's declared variants"},
      {"variant flag without variants", Variant, {}, red, standard, {}, {},
       "a variant-kind flag must declare at least one variant"},
      {"boolean flag may carry variants", Boolean, colours, off, standard, {}, {}, ""},
      {"duplicate rule name", Boolean, {}, off, standard, {}, {rule("r1", on), rule("r1", on)},
       "duplicate rule name on the same flag"},
      {"duplicate name before kind of the same rule", Percentage, {}, FlagValue::percentage(5), standard, {},
       {rule("r1", FlagValue::percentage(1)), rule("r1", on)}, "duplicate rule name on the same flag"},
      {"rule outcome of another kind", Percentage, {}, FlagValue::percentage(5), standard, {}, {rule("r1", on)},
       "flag kind Percentage does not match the type of its default value"},
      {"rule variant not declared", Variant, colours, red, standard, {}, {rule("r1", red), rule("r2", FlagValue::variant("blue"))},
       "rule r2 resolves to a variant this flag does not declare"},
      {"security percentage defaulting to 0", Percentage, {}, FlagValue::percentage(0), security, {}, {}, ""},
      {"security percentage defaulting to 1", Percentage, {}, FlagValue::percentage(1), security, {}, {},
       std::string(kDefaultOn)},
      {"security boolean defaulting on", Boolean, {}, on, security, {}, {}, std::string(kDefaultOn)},
      {"security boolean may have on rules", Boolean, {}, off, security, {}, {rule("r1", on)}, ""},
      {"security variant after its variant checks", Variant, colours, red, security, {}, {},
       std::string(kVariantSecurity)},
      {"security variant fails variant checks first", Variant, {}, red, security, {}, {},
       "a variant-kind flag must declare at least one variant"},
      {"guard on a standard flag, before kind or default", Percentage, {}, FlagValue::percentage(3), standard,
       GuardedCapability::Encryption, {}, std::string(kGuardNotSecurity)},
      {"guard enforced", Boolean, {}, on, security, GuardedCapability::Encryption, {rule("r1", on)}, ""},
      {"guard defaulting off", Boolean, {}, off, security, GuardedCapability::Encryption, {},
       "a flag guarding Encryption must be boolean-kind and default to the enforced (true) value \u2014 the "
       "guarantee cannot be represented as disabled"},
      {"guard of percentage kind", Percentage, {}, FlagValue::percentage(100), security,
       GuardedCapability::Authentication, {},
       "a flag guarding Authentication must be boolean-kind and default to the enforced (true) value \u2014 the "
       "guarantee cannot be represented as disabled"},
      {"guard with a weakening rule", Boolean, {}, on, security, GuardedCapability::AuditChain,
       {rule("r0", on), rule("r1", off)},
       "rule r1 on a flag guarding AuditChain does not resolve to the enforced value \u2014 no experiment may "
       "weaken a shipped security guarantee"},
  };
  for (const Case& c : cases) {
    // Labels any failure below with the case name, so a table row can be identified.
    SCOPED_TRACE(c.name);
    auto valid = validate_flag(c.kind, c.variants, c.default_value, c.risk, c.guard, c.rules);
    if (c.expected.empty()) {
      // gtest evaluates the streamed message only when the expectation fails, so error() is read
      // only when there is an error.
      EXPECT_TRUE(valid.has_value()) << valid.error().text();
    } else {
      // ASSERT stops the case here, so error() is never called on a successful result.
      ASSERT_FALSE(valid.has_value());
      EXPECT_EQ(valid.error().text(), c.expected);
    }
  }
}

// Passing {"b","a","b"} yields {"a","b"}: variants are sorted and deduplicated. Both timestamps
// take the creation instant.
TEST(FeatureFlag, CreateMakesTheVariantsASetAndStartsAsDraft) {
  const Timestamp now = at("2025-03-01T00:00:00Z");
  // Arguments in order: tenant, workspace, a freshly generated experiment id, key "k", description
  // "d", risk, no guard, kind, variants, default, now.
  auto flag = FeatureFlag::create(test_support::tenant(), test_support::workspace(), ExperimentId::generate(), "k", "d",
                                  RiskLevel::Standard, std::nullopt, FlagKind::Variant, {"b", "a", "b"},
                                  FlagValue::variant("a"), now);
  ASSERT_TRUE(flag.has_value()) << flag.error().text();
  EXPECT_EQ(flag->variants, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(flag->status, FlagStatus::Draft);
  EXPECT_FALSE(flag->kill_switch_engaged);
  EXPECT_TRUE(flag->rules.empty());
  EXPECT_EQ(flag->created_at, now);
  EXPECT_EQ(flag->updated_at, now);
}

// Covers all twelve pairs of four statuses and three operations. Enable moves Draft or Disabled to
// Active. Disable moves only Active to Disabled. Retire works from any state except Retired.
// Retired accepts no operation.
TEST(FeatureFlag, StatusTable) {
  using enum FlagStatus;
  enum class Op { Enable, Disable, Retire };
  struct Case {
    FlagStatus from;
    Op op;
    std::optional<FlagStatus> to;  // nullopt: illegal
  };
  const std::vector<Case> cases = {
      {Draft, Op::Enable, Active},      {Draft, Op::Disable, std::nullopt},    {Draft, Op::Retire, Retired},
      {Active, Op::Enable, std::nullopt}, {Active, Op::Disable, Disabled},     {Active, Op::Retire, Retired},
      {Disabled, Op::Enable, Active},   {Disabled, Op::Disable, std::nullopt}, {Disabled, Op::Retire, Retired},
      {Retired, Op::Enable, std::nullopt}, {Retired, Op::Disable, std::nullopt}, {Retired, Op::Retire, std::nullopt},
  };
  const Timestamp now = at("2025-03-01T00:00:00Z");
  for (const Case& c : cases) {
    // The trace shows the status name and the operation's index: 0 Enable, 1 Disable, 2 Retire.
    SCOPED_TRACE(std::string(display_name(c.from)) + " op " + std::to_string(static_cast<int>(c.op)));
    FeatureFlag flag = boolean_flag();
    // Setting the status directly bypasses transitions, so each case can start from any state.
    flag.status = c.from;
    // The whole-flag snapshot proves a refused transition changes nothing, including updated_at.
    const FeatureFlag before = flag;
    auto result = c.op == Op::Enable ? flag.activate(now) : c.op == Op::Disable ? flag.disable(now) : flag.retire(now);
    if (c.to) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(flag.status, *c.to);
      // A legal transition stamps updated_at with the instant passed in.
      EXPECT_EQ(flag.updated_at, now);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text(), "illegal flag status transition");
      EXPECT_EQ(flag, before);
    }
  }
}

// Direct assignment makes this a security-relevant AuditChain guard defaulting to true. The first
// rule resolves to true and is accepted. The second resolves to false and is refused, and the
// comparison with the snapshot shows no partial append.
TEST(FeatureFlag, AddRuleKeepsTheRulesWhenRefused) {
  FeatureFlag flag = boolean_flag();
  flag.risk_level = RiskLevel::SecurityRelevant;
  flag.guarded_capability = GuardedCapability::AuditChain;
  flag.default_value = FlagValue::boolean(true);
  ASSERT_TRUE(flag.add_rule(rule("r0", FlagValue::boolean(true)), at("2025-03-01T00:00:00Z")).has_value());
  const FeatureFlag before = flag;
  auto refused = flag.add_rule(rule("r1", FlagValue::boolean(false)), at("2025-03-02T00:00:00Z"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            "rule r1 on a flag guarding AuditChain does not resolve to the enforced value \u2014 no experiment may "
            "weaken a shipped security guarantee");
  EXPECT_EQ(flag, before);
}

// Variant text is quoted, with the double quote and backslash escaped, so a"b\c displays as
// Variant("a\"b\\c").
TEST(FlagValue, DisplayForms) {
  EXPECT_EQ(FlagValue::boolean(true).display(), "Bool(true)");
  EXPECT_EQ(FlagValue::boolean(false).display(), "Bool(false)");
  EXPECT_EQ(FlagValue::percentage(25).display(), "Percentage(25)");
  EXPECT_EQ(FlagValue::variant("a\"b\\c").display(), "Variant(\"a\\\"b\\\\c\")");
}

// Each criterion writes as a single-key object named in snake_case, and enum values are written
// lowercase, e.g. FederationPeer as "federation_peer". tenant_in, built from three ids with one
// repeat, writes two ids in ascending order. Reading back must equal the original, so the value
// itself holds that sorted, deduplicated set.
TEST(FlagJson, ValuesAndCriteriaRoundTrip) {
  const std::vector<std::pair<EligibilityCriteria, std::string>> criteria = {
      {EligibilityCriteria::tenant_in({id_of<TenantId>("22222222-0000-4000-8000-000000000000"),
                                       id_of<TenantId>("11111111-0000-4000-8000-000000000000"),
                                       id_of<TenantId>("22222222-0000-4000-8000-000000000000")}),
       "{\"tenant_in\":[\"11111111-0000-4000-8000-000000000000\",\"22222222-0000-4000-8000-000000000000\"]}"},
      {EligibilityCriteria::workspace_in({id_of<WorkspaceId>("11111111-0000-4000-8000-000000000000")}),
       "{\"workspace_in\":[\"11111111-0000-4000-8000-000000000000\"]}"},
      {EligibilityCriteria::environment_is(EnvironmentTier::Preview), "{\"environment_is\":\"preview\"}"},
      {EligibilityCriteria::region_is(*RegionId::validate("eu-west")), "{\"region_is\":\"eu-west\"}"},
      {EligibilityCriteria::role_is(PolicyActorType::FederationPeer), "{\"role_is\":\"federation_peer\"}"},
      {EligibilityCriteria::explicit_allow({id_of<Pseudonym>("11111111-0000-4000-8000-000000000000")}),
       "{\"explicit_allow\":[\"11111111-0000-4000-8000-000000000000\"]}"},
      {EligibilityCriteria::explicit_deny({}), "{\"explicit_deny\":[]}"},
      {EligibilityCriteria::percentage_rollout(100), "{\"percentage_rollout\":100}"},
  };
  // Each pair is checked both ways: exact written text, then equality after reading.
  for (const auto& [value, text] : criteria) {
    SCOPED_TRACE(text);
    EXPECT_EQ(test_support::write_text(value), text);
    auto read = test_support::read_text<EligibilityCriteria>(text);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, value);
  }
  // FlagValue is a single-key object tagged bool, percentage or variant.
  const std::vector<std::pair<FlagValue, std::string>> values = {
      {FlagValue::boolean(true), "{\"bool\":true}"},
      {FlagValue::percentage(100), "{\"percentage\":100}"},
      {FlagValue::variant("red"), "{\"variant\":\"red\"}"},
  };
  for (const auto& [value, text] : values) {
    SCOPED_TRACE(text);
    EXPECT_EQ(test_support::write_text(value), text);
    auto read = test_support::read_text<FlagValue>(text);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, value);
  }
}

// 101 fits the u8 type and fails the 0..=100 range check. 256 fails earlier because it does not
// fit u8, so the messages differ. An unknown tag lists the accepted ones. Two keys or a bare
// boolean are rejected because the value must be a map with exactly one key.
TEST(FlagJson, RefusesMalformedValuesAndCriteria) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> values = {
      {"{\"percentage\":101}", "percentage 101 out of range 0..=100"},
      {"{\"percentage\":256}", "invalid value: integer `256`, expected u8"},
      {"{\"colour\":1}", "unknown variant `colour`, expected one of `bool`, `percentage`, `variant`"},
      {"{\"bool\":true,\"percentage\":1}", "invalid value: map, expected map with a single key"},
      {"true", "invalid type: boolean `true`, expected map with a single key"},
  };
  for (const Case& c : values) {
    SCOPED_TRACE(c.text);
    auto read = test_support::read_text<FlagValue>(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, c.expected);
  }
  const std::vector<Case> criteria = {
      {"{\"percentage_rollout\":101}", "percentage 101 out of range 0..=100"},
      {"{\"region_is\":\"EU\"}", ""},  // filled below from the slug rules
      {"{\"country\":\"fr\"}",
       "unknown variant `country`, expected one of `tenant_in`, `workspace_in`, `environment_is`, `region_is`, "
       "`role_is`, `explicit_allow`, `explicit_deny`, `percentage_rollout`"},
      {"{\"tenant_in\":[\"nope\"]}", "UUID parsing failed: invalid character: found `n` at 1"},
  };
  for (const Case& c : criteria) {
    SCOPED_TRACE(c.text);
    auto read = test_support::read_text<EligibilityCriteria>(c.text);
    ASSERT_FALSE(read.has_value());
    if (c.expected.empty()) {
      EXPECT_EQ(read.error().message, RegionId::validate("EU").error().text());
    } else {
      EXPECT_EQ(read.error().message, c.expected);
    }
  }
}

// Pins the member order of a written flag. guarded_capability is left out entirely when empty. The
// minimal text then shows what reading fills in: missing rules and kill_switch_engaged default to
// empty and false, and a null guard reads as none. The unknown member "extra" is ignored, and
// repeated variants are sorted and deduplicated.
TEST(FlagJson, FlagRoundTripsAndDefaultsOptionalMembers) {
  FeatureFlag flag = boolean_flag();
  flag.rules.push_back(EligibilityRule{"beta", EligibilityCriteria::environment_is(EnvironmentTier::Staging),
                                       FlagValue::boolean(true)});
  const std::string text = test_support::write_text(flag);
  EXPECT_EQ(text,
            "{\"flag_id\":\"0a0b0c0d-0e0f-4011-8213-141516171819\","
            "\"tenant_id\":\"11111111-2222-4333-8444-555555555555\","
            "\"workspace_id\":\"22222222-3333-4444-8555-666666666666\","
            "\"experiment_id\":\"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\",\"flag_key\":\"checkout-flow\","
            "\"description\":\"new checkout\",\"risk_level\":\"standard\",\"kind\":\"boolean\",\"variants\":[],"
            "\"default_value\":{\"bool\":false},\"rules\":[{\"name\":\"beta\",\"criteria\":{\"environment_is\":"
            "\"staging\"},\"outcome\":{\"bool\":true}}],\"kill_switch_engaged\":false,\"status\":\"draft\","
            "\"created_at\":\"2025-01-01T00:00:00Z\",\"updated_at\":\"2025-01-01T00:00:00Z\"}");
  auto read = test_support::read_text<FeatureFlag>(text);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, flag);

  const std::string minimal =
      "{\"flag_id\":\"0a0b0c0d-0e0f-4011-8213-141516171819\",\"tenant_id\":\"11111111-2222-4333-8444-555555555555\","
      "\"workspace_id\":\"22222222-3333-4444-8555-666666666666\","
      "\"experiment_id\":\"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\",\"flag_key\":\"k\",\"description\":\"\","
      "\"risk_level\":\"standard\",\"guarded_capability\":null,\"kind\":\"variant\",\"variants\":[\"b\",\"a\",\"b\"],"
      "\"default_value\":{\"variant\":\"a\"},\"status\":\"active\",\"created_at\":\"2025-01-01T00:00:00Z\","
      "\"updated_at\":\"2025-01-01T00:00:00Z\",\"extra\":1}";
  auto defaulted = test_support::read_text<FeatureFlag>(minimal);
  ASSERT_TRUE(defaulted.has_value()) << defaulted.error().message;
  EXPECT_EQ(defaulted->variants, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(defaulted->rules.empty());
  EXPECT_FALSE(defaulted->kill_switch_engaged);
  EXPECT_FALSE(defaulted->guarded_capability.has_value());
}

// Reading a flag re-runs validation. A security-relevant default of true and duplicate rule names,
// both reachable only by direct assignment, are refused with the same texts validate_flag gives.
TEST(FlagJson, StoredFlagBreakingItsInvariantsIsRefused) {
  FeatureFlag flag = boolean_flag();
  flag.risk_level = RiskLevel::SecurityRelevant;
  flag.default_value = FlagValue::boolean(true);  // only assignable behind the constructor's back
  auto read = test_support::read_text<FeatureFlag>(test_support::write_text(flag));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, kDefaultOn);

  FeatureFlag ruled = boolean_flag();
  ruled.rules = {rule("r1", FlagValue::boolean(true)), rule("r1", FlagValue::boolean(true))};
  auto duplicate = test_support::read_text<FeatureFlag>(test_support::write_text(ruled));
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().message, "duplicate rule name on the same flag");
}

// Kind Percentage with variants {"a"} is an odd combination reached by assignment, and dump still
// renders it. Each nesting level adds four spaces, and entries end with commas. Variants print as
// a set of Slug entries. The default prints as Percentage(Percentage(0)): the outer level is the
// FlagValue case, the inner the percentage value. An empty guard prints as None.
TEST(FlagDump, ShowsRulesCriteriaAndValuesAsVariants) {
  FeatureFlag flag = boolean_flag();
  flag.kind = FlagKind::Percentage;
  flag.default_value = FlagValue::percentage(0);
  flag.variants = {"a"};
  flag.rules.push_back(EligibilityRule{"r1", EligibilityCriteria::role_is(PolicyActorType::FederationPeer),
                                       FlagValue::percentage(40)});
  const std::string text = dump(flag).render();
  // Substring checks with the full text streamed on failure, so other dump lines may change
  // without breaking this test.
  EXPECT_NE(text.find("    variants: {\n        Slug(a),\n    },\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    default_value: Percentage(\n        Percentage(\n            0,\n        ),\n    ),\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("            criteria: RoleIs(\n                FederationPeer,\n            ),\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    guarded_capability: None,\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace zz::labs
