/*
 * Exercises the flag, eligibility and consent parsers with tables of inputs, checking accepted
 * values against their typed results and refusals against their full message text. error_of turns
 * each result into a comparable string, so an unexpected success shows as <accepted>. Together the
 * cases pin down trimming, case sensitivity, tag splitting and the exact refusal wording.
 */
#include "options/flag_consent_parsers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zz::options::KeyValueMap;
using zz::options::KillSwitchState;
using zz::options::key_values_parser;
using zz::options::parse_actor_type;
using zz::options::parse_consent_scope;
using zz::options::parse_criteria;
using zz::options::parse_environment;
using zz::options::parse_flag_kind;
using zz::options::parse_flag_value;
using zz::options::parse_guarded_capability;
using zz::options::parse_key_values;
using zz::options::parse_kill_switch_state;
using zz::options::parse_percentage;
using zz::options::parse_variant_list;
using zz::contracts::trim_white_space;
using zz::support::CliError;

namespace {

using zz::policy::PolicyActorType;
using zz::labs::ConsentScope;
using zz::labs::EligibilityCriteria;
using zz::labs::EnvironmentTier;
using zz::labs::ExperimentId;
using zz::labs::FlagId;
using zz::labs::FlagKind;
using zz::labs::FlagValue;
using zz::labs::GuardedCapability;

// Two fixed, distinct UUID texts used as identifiers in the criteria and scope cases.
constexpr const char* uuid_a = "11111111-1111-4111-8111-111111111111";
constexpr const char* uuid_b = "22222222-2222-4222-8222-222222222222";

template <class T>
std::string error_of(const std::expected<T, CliError>& result) {
  return result ? std::string("<accepted>") : result.error().text();
}

TEST(KeywordParsers, AcceptEveryKeywordExactly) {
  EXPECT_EQ(parse_flag_kind("boolean"), FlagKind::Boolean);
  EXPECT_EQ(parse_flag_kind("percentage"), FlagKind::Percentage);
  EXPECT_EQ(parse_flag_kind("variant"), FlagKind::Variant);
  EXPECT_EQ(parse_guarded_capability("encryption"), GuardedCapability::Encryption);
  EXPECT_EQ(parse_guarded_capability("authentication"), GuardedCapability::Authentication);
  EXPECT_EQ(parse_guarded_capability("audit-chain"), GuardedCapability::AuditChain);
  // Both the hyphen and underscore spellings are accepted, here and for federation-peer, though
  // refusals list only the hyphen form.
  EXPECT_EQ(parse_guarded_capability("audit_chain"), GuardedCapability::AuditChain);
  EXPECT_EQ(parse_environment("production"), EnvironmentTier::Production);
  EXPECT_EQ(parse_environment("staging"), EnvironmentTier::Staging);
  EXPECT_EQ(parse_environment("development"), EnvironmentTier::Development);
  EXPECT_EQ(parse_environment("preview"), EnvironmentTier::Preview);
  EXPECT_EQ(parse_actor_type("user"), PolicyActorType::User);
  EXPECT_EQ(parse_actor_type("administrator"), PolicyActorType::Administrator);
  EXPECT_EQ(parse_actor_type("device"), PolicyActorType::Device);
  EXPECT_EQ(parse_actor_type("service"), PolicyActorType::Service);
  EXPECT_EQ(parse_actor_type("product"), PolicyActorType::Product);
  EXPECT_EQ(parse_actor_type("federation-peer"), PolicyActorType::FederationPeer);
  EXPECT_EQ(parse_actor_type("federation_peer"), PolicyActorType::FederationPeer);
  EXPECT_EQ(parse_actor_type("system"), PolicyActorType::System);
  EXPECT_EQ(parse_actor_type("unknown"), PolicyActorType::Unknown);
  EXPECT_EQ(parse_kill_switch_state("on"), KillSwitchState::Engage);
  EXPECT_EQ(parse_kill_switch_state("off"), KillSwitchState::Release);
}

// Refusals quote the input verbatim: case differences, empty texts and inner spaces are all
// refused, and a trailing tab is shown escaped inside the quotes.
TEST(KeywordParsers, RefuseOtherTextsQuoted) {
  const struct {
    std::string got;
    std::string want;
  } cases[] = {
      {error_of(parse_flag_kind("Boolean")), R"(--kind must be boolean|percentage|variant, got "Boolean")"},
      {error_of(parse_flag_kind("")), R"(--kind must be boolean|percentage|variant, got "")"},
      {error_of(parse_guarded_capability("audit chain")),
       R"(--guard must be encryption|authentication|audit-chain, got "audit chain")"},
      {error_of(parse_environment("prod")), R"(--environment: unknown tier "prod")"},
      {error_of(parse_actor_type("admin\t")), R"(--role: unknown actor type "admin\t")"},
      {error_of(parse_actor_type("federation peer")), R"(--role: unknown actor type "federation peer")"},
      {error_of(parse_kill_switch_state("ON")), R"(kill-switch state must be on|off, got "ON")"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The table pins the line between the two refusals: 101 to 255 fail the range check, while 256 and
// longer numbers stop in the digit loop as bad percentage. A long run of leading zeros is still
// read, and only a single plus may come first.
TEST(PercentageParser, ReadsUnsignedEightBitNumbersUpToOneHundred) {
  const struct {
    const char* text;
    int want;  // -1: refused
    std::string message;
  } cases[] = {
      {"0", 0, ""},
      {"100", 100, ""},
      {"+7", 7, ""},
      {"007", 7, ""},
      {"0000000000000000050", 50, ""},
      {"101", -1, "percentage 101 out of range 0..=100"},
      {"255", -1, "percentage 255 out of range 0..=100"},
      {"256", -1, R"(bad percentage "256")"},
      {"99999999999999999999", -1, R"(bad percentage "99999999999999999999")"},
      {"", -1, R"(bad percentage "")"},
      {"+", -1, R"(bad percentage "+")"},
      {"-", -1, R"(bad percentage "-")"},
      {"-0", -1, R"(bad percentage "-0")"},
      {"++5", -1, R"(bad percentage "++5")"},
      {" 5", -1, R"(bad percentage " 5")"},
      {"5%", -1, R"(bad percentage "5%")"},
      {"1e2", -1, R"(bad percentage "1e2")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_percentage(c.text);
    // Rows with want -1 compare the whole refusal text; the others must parse to want.
    if (c.want < 0) {
      EXPECT_EQ(error_of(got), c.message);
    } else {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(FlagValueParser, ReadsEachTag) {
  EXPECT_EQ(parse_flag_value("bool:true"), FlagValue::boolean(true));
  EXPECT_EQ(parse_flag_value("bool:false"), FlagValue::boolean(false));
  // A leading plus is accepted inside a tagged value too.
  EXPECT_EQ(parse_flag_value("pct:+25"), FlagValue::percentage(25));
  EXPECT_EQ(parse_flag_value("variant:blue-green"), FlagValue::variant("blue-green"));
}

// pct: hands an empty value to the percentage parser, and :x gives an empty tag, quoted as "".
TEST(FlagValueParser, RefusalsCarryTheirTexts) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"true", R"(value must be 'tag:value', got "true")"},
      {"bool:yes", R"(bool value must be true|false, got "yes")"},
      {"bool:True", R"(bool value must be true|false, got "True")"},
      {"pct:101", "percentage 101 out of range 0..=100"},
      {"pct:256", R"(bad percentage "256")"},
      {"pct:", R"(bad percentage "")"},
      // The value keeps every colon after the first.
      {"variant:a:b", "invalid Slug identifier: may contain only lowercase ASCII letters, digits and hyphens"},
      {"variant:", "invalid Slug identifier: must not be empty"},
      {"number:5", R"(unknown value tag "number" (want bool|pct|variant))"},
      {":x", R"(unknown value tag "" (want bool|pct|variant))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of(parse_flag_value(c.text)), c.want);
  }
}

TEST(VariantListParser, TrimsPiecesAndMakesASet) {
  // Pieces are trimmed, a repeat is merged and the names come back sorted.
  EXPECT_EQ(parse_variant_list(" red ,blue,\tred"), (std::vector<std::string>{"blue", "red"}));
  EXPECT_EQ(parse_variant_list("b,a,c"), (std::vector<std::string>{"a", "b", "c"}));
  // A trailing comma makes an empty piece, which fails Slug validation.
  EXPECT_EQ(error_of(parse_variant_list("red,")), "invalid Slug identifier: must not be empty");
  // Blue fails before the empty piece is reached, so its lowercase rule is the message.
  EXPECT_EQ(error_of(parse_variant_list("red,Blue,")),
            "invalid Slug identifier: may contain only lowercase ASCII letters, digits and hyphens");
}

TEST(CriteriaParser, BuildsEachCriterion) {
  const auto a = zz::contracts::Uuid::parse(uuid_a).value();
  const auto b = zz::contracts::Uuid::parse(uuid_b).value();
  using zz::labs::TenantId;
  using zz::labs::WorkspaceId;
  using zz::contracts::Pseudonym;
  // Given in b, a order with a space after the comma.
  const std::string both = std::string(uuid_b) + ", " + uuid_a;
  const struct {
    std::string text;
    EligibilityCriteria want;
  } cases[] = {
      {"tenant:" + both, EligibilityCriteria::tenant_in({TenantId::from_uuid(a), TenantId::from_uuid(b)})},
      {"tenant:" + std::string(uuid_a) + "," + uuid_a, EligibilityCriteria::tenant_in({TenantId::from_uuid(a)})},
      {"workspace:" + std::string(uuid_a), EligibilityCriteria::workspace_in({WorkspaceId::from_uuid(a)})},
      {"allow:" + both, EligibilityCriteria::explicit_allow({Pseudonym::from_uuid(a), Pseudonym::from_uuid(b)})},
      {"deny: " + std::string(uuid_b), EligibilityCriteria::explicit_deny({Pseudonym::from_uuid(b)})},
      {"environment:staging", EligibilityCriteria::environment_is(EnvironmentTier::Staging)},
      {"region:eu-west", EligibilityCriteria::region_is(zz::contracts::RegionId::validate("eu-west").value())},
      {"role:federation-peer", EligibilityCriteria::role_is(PolicyActorType::FederationPeer)},
      {"percentage:+50", EligibilityCriteria::percentage_rollout(50)},
  };
  // Per the expected values, b, a parses equal to {a, b} and a repeated a equal to {a}; the space
  // after "deny:" is trimmed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_criteria(c.text);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
}

// Id pieces are quoted untrimmed, and region failures carry the Slug validator's message without a
// prefix. Environment and role keep a leading space, so " staging" is unknown.
TEST(CriteriaParser, RefusalsCarryTheirTexts) {
  const std::string a(uuid_a);
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"tenant", R"(criteria must be 'tag:value', got "tenant")"},
      {"country:fr", R"(unknown criteria tag "country")"},
      {"Tenant:" + a, R"(unknown criteria tag "Tenant")"},
      {"tenant:" + a + ",", R"(bad id "")"},
      {"tenant:" + a + ", nope ", R"(bad id " nope ")"},
      {"workspace:", R"(bad id "")"},
      {"allow:x:y", R"(bad id "x:y")"},
      // Environment, role and region are taken exactly as they follow the colon.
      {"environment: staging", R"(--environment: unknown tier " staging")"},
      {"role:admin", R"(--role: unknown actor type "admin")"},
      {"region:EU", "invalid Slug identifier: may contain only lowercase ASCII letters, digits and hyphens"},
      {"region: eu", "invalid Slug identifier: may contain only lowercase ASCII letters, digits and hyphens"},
      {"percentage:101", "percentage 101 out of range 0..=100"},
      {"percentage:50%", R"(bad percentage "50%")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of(parse_criteria(c.text)), c.want);
  }
}

// Keys are trimmed at both ends, including the leading bytes and tab of the last text, while
// values keep everything after the first equals sign.
TEST(KeyValueParser, BuildsOneMapFromEveryOccurrence) {
  const std::vector<std::string> texts{" a =b", "change_ticket=", "url=x=y", "\xC2\xA0z\t=1"};
  const auto got = parse_key_values("--fact", texts);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, (KeyValueMap{{"a", "b"}, {"change_ticket", ""}, {"url", "x=y"}, {"z", "1"}}));
  // No occurrences give an empty map, not an error.
  EXPECT_EQ(parse_key_values("--context", {}), KeyValueMap{});
}

// Each refusal names only the label, and duplicates are found after trimming.
TEST(KeyValueParser, RefusalsNameTheLabel) {
  const struct {
    const char* label;
    std::vector<std::string> texts;
    const char* want;
  } cases[] = {
      {"--fact", {"a=1", "novalue"}, R"(--fact must be key=value, got "novalue")"},
      {"--context", {" =x"}, R"(--context: empty key in " =x")"},
      {"--context", {"=x"}, R"(--context: empty key in "=x")"},
      {"--fact", {"a=1", "a=2"}, R"(--fact: duplicate key "a")"},
      {"--fact", {"a=1", " a =2"}, R"(--fact: duplicate key "a")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(error_of(parse_key_values(c.label, c.texts)), c.want);
  }
  // The parser from key_values_parser keeps its own copy of the label.
  const auto parser = key_values_parser("--fact");
  const std::vector<std::string> texts{"k"};
  EXPECT_EQ(error_of(parser(texts)), R"(--fact must be key=value, got "k")");
}

TEST(ConsentScopeParser, ReadsBothTagsAndRefusesTheRest) {
  const auto a = zz::contracts::Uuid::parse(uuid_a).value();
  EXPECT_EQ(parse_consent_scope(std::string("flag:") + uuid_a), ConsentScope::flag(FlagId::from_uuid(a)));
  EXPECT_EQ(parse_consent_scope(std::string("experiment:") + uuid_a),
            ConsentScope::experiment(ExperimentId::from_uuid(a)));
  // Only the exact lowercase tags flag and experiment are read; an empty id still reaches the UUID
  // check and is quoted as "".
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"flag", R"(scope must be 'experiment:<id>' or 'flag:<id>', got "flag")"},
      {"flag:xyz", R"(scope: not a valid UUID: "xyz")"},
      {"experiment:", R"(scope: not a valid UUID: "")"},
      {"team:1", R"(unknown scope tag "team")"},
      {"Flag:1", R"(unknown scope tag "Flag")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of(parse_consent_scope(c.text)), c.want);
  }
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  // Only the ends are trimmed; the inner space stays.
  EXPECT_EQ(trim_white_space(" \t a b \r\n"), "a b");
  // The byte sequences at both ends are trimmed too, leaving x.
  EXPECT_EQ(trim_white_space("\xE3\x80\x80x\xE2\x80\xAF"), "x");
  EXPECT_EQ(trim_white_space("\xE2\x80"), "\xE2\x80");  // a cut sequence is not white space
  // An all-blank input trims to the empty string.
  EXPECT_EQ(trim_white_space("   "), "");
}

}  // namespace
