/*
 * Tests the ExperimentConsent record on its own: validate_consent and create, is_active and
 * covers, JSON writing and reading, and has_active_consent over a registry. Most cases start from
 * test_support::experiment_consent(), an experiment-scoped consent with fixed ids and times, and
 * change one field. Refusal messages are compared as exact text, so these tests fix both the
 * wording and the order of the checks. Reading JSON applies the same validation as create.
 */
#include "labs/consent.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "labs/flag_queries.hpp"
#include "labs_test_support.hpp"

namespace zz::labs {
namespace {

using test_support::at;
using test_support::experiment_consent;
using test_support::id_of;
using test_support::kExperiment;

// Shared by the validation, create and JSON-reading cases.
constexpr std::string_view kEmptyReason =
    "consent reason must not be empty \u2014 a consent grant must be recorded, not implied";
constexpr std::string_view kExpiryNotAfterGrant =
    "consent expiry is not after its grant time \u2014 a consent cannot be granted already expired";

TEST(ValidateConsent, ReportsTheFirstViolation) {
  struct Case {
    std::string reason;
    std::string expires_at;
    std::string expected;  // empty: valid
  };
  // Only Unicode white space makes a reason blank. No-break, ideographic and line-separator
  // characters all count as blank, while a zero-width space does not and gives a valid reason. The
  // expiry must be strictly after the grant time, and one nanosecond later is enough.
  const std::vector<Case> cases = {
      {"pen test", "2025-02-01T00:00:00Z", ""},
      {"  spaced  ", "2025-02-01T00:00:00Z", ""},
      {"", "2025-02-01T00:00:00Z", std::string(kEmptyReason)},
      {" \t \t", "2025-02-01T00:00:00Z", std::string(kEmptyReason)},
      // no-break space, ideographic space, line separator
      {"\u00a0\u3000\u2028", "2025-02-01T00:00:00Z", std::string(kEmptyReason)},
      {"\u200b", "2025-02-01T00:00:00Z", ""},  // zero-width space is not white space
      // the reason is checked before the expiry
      {" ", "2025-01-02T00:00:00Z", std::string(kEmptyReason)},
      {"ok", "2025-01-02T00:00:00Z", std::string(kExpiryNotAfterGrant)},
      {"ok", "2025-01-01T00:00:00Z", std::string(kExpiryNotAfterGrant)},
      {"ok", "2025-01-02T00:00:00.000000001Z", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason + " / " + c.expires_at);
    ExperimentConsent consent = experiment_consent();
    consent.reason = c.reason;
    // Only the reason and expiry vary; the grant time stays that of experiment_consent().
    consent.expires_at = at(c.expires_at);
    auto valid = validate_consent(consent);
    if (c.expected.empty()) {
      EXPECT_TRUE(valid.has_value()) << valid.error().text();
    } else {
      ASSERT_FALSE(valid.has_value());
      EXPECT_EQ(valid.error().text(), c.expected);
    }
  }
}

TEST(ExperimentConsent, CreateKeepsTheReasonAsEnteredAndRefusesAnExpiredGrant) {
  const auto base = experiment_consent();
  // create keeps the reason untrimmed, starts unrevoked and generates a fresh consent_id.
  auto created = ExperimentConsent::create(base.experiment_id, base.tenant_id, base.workspace_id, base.scope,
                                           base.granted_by, base.granted_by_role, base.policy_decision_id,
                                           base.policy_ruleset_id, 3, {"r1"}, "  why  ", base.granted_at,
                                           base.expires_at);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->reason, "  why  ");
  EXPECT_FALSE(created->revoked_at.has_value());
  EXPECT_NE(created->consent_id, base.consent_id);

  // An expiry equal to the grant time is refused by create with the same text as validate_consent.
  auto expired = ExperimentConsent::create(base.experiment_id, base.tenant_id, base.workspace_id, base.scope,
                                           base.granted_by, base.granted_by_role, base.policy_decision_id,
                                           base.policy_ruleset_id, 3, {}, "why", base.granted_at, base.granted_at);
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().text(), kExpiryNotAfterGrant);
}

TEST(ExperimentConsent, IsActiveUpToItsExpiryInclusiveAndNeverAfterRevocation) {
  ExperimentConsent consent = experiment_consent();
  // Active at expiry exactly; one nanosecond later it is not.
  EXPECT_TRUE(consent.is_active(at("2025-01-02T00:00:00Z")));
  EXPECT_TRUE(consent.is_active(at("2025-02-01T00:00:00Z")));
  EXPECT_FALSE(consent.is_active(at("2025-02-01T00:00:00.000000001Z")));
  // Once revoked_at is set the consent is inactive at every instant, even one before the
  // revocation time.
  consent.revoked_at = at("2025-01-10T00:00:00Z");
  EXPECT_FALSE(consent.is_active(at("2025-01-03T00:00:00Z")));
  EXPECT_FALSE(consent.is_active(at("2025-01-11T00:00:00Z")));
}

TEST(ExperimentConsent, CoversByScopeOnly) {
  const auto experiment = id_of<ExperimentId>(kExperiment);
  const auto other_experiment = ExperimentId::generate();
  const auto flag = FlagId::generate();
  const auto other_flag = FlagId::generate();

  ExperimentConsent consent = experiment_consent();
  // Experiment scope covers every flag of that experiment and no flag of another.
  EXPECT_TRUE(consent.covers(flag, experiment));
  EXPECT_TRUE(consent.covers(other_flag, experiment));
  EXPECT_FALSE(consent.covers(flag, other_experiment));

  // Flag scope covers only that flag, whatever experiment is passed.
  consent.scope = ConsentScope::flag(flag);
  EXPECT_TRUE(consent.covers(flag, other_experiment));  // the experiment_id member is not consulted
  EXPECT_FALSE(consent.covers(other_flag, experiment));
}

TEST(ConsentJson, WritesEveryMemberInOrderAndReadsItBack) {
  ExperimentConsent consent = experiment_consent();
  consent.revoked_at = at("2025-01-05T00:00:00Z");
  // Members are written in a fixed order. The scope is an object with a single member keyed by its
  // kind, the role is a snake_case name, and revoked_at appears once it is set.
  const std::string text = test_support::write_text(consent);
  EXPECT_EQ(text,
            "{\"consent_id\":\"c0c0c0c0-1111-4222-8333-444444444444\","
            "\"experiment_id\":\"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\","
            "\"tenant_id\":\"11111111-2222-4333-8444-555555555555\","
            "\"workspace_id\":\"22222222-3333-4444-8555-666666666666\","
            "\"scope\":{\"experiment\":\"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\"},"
            "\"granted_by\":\"33333333-4444-4555-8666-777777777777\","
            "\"granted_by_role\":\"administrator\","
            "\"policy_decision_id\":\"d0d0d0d0-1111-4222-8333-444444444444\","
            "\"policy_ruleset_id\":\"e0e0e0e0-1111-4222-8333-444444444444\","
            "\"policy_ruleset_version\":3,\"policy_matched_rule_ids\":[\"allow-admins\"],"
            "\"reason\":\"pen test window\",\"granted_at\":\"2025-01-02T00:00:00Z\","
            "\"expires_at\":\"2025-02-01T00:00:00Z\",\"revoked_at\":\"2025-01-05T00:00:00Z\"}");
  auto read = test_support::read_text<ExperimentConsent>(text);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, consent);
}

TEST(ConsentJson, MissingPolicyMembersReadAsAFreshRulesetVersionZeroAndNoRules) {
  const std::string text =
      "{\"consent_id\":\"c0c0c0c0-1111-4222-8333-444444444444\","
      "\"experiment_id\":\"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\","
      "\"tenant_id\":\"11111111-2222-4333-8444-555555555555\","
      "\"workspace_id\":\"22222222-3333-4444-8555-666666666666\","
      "\"scope\":{\"flag\":\"0a0b0c0d-0e0f-4011-8213-141516171819\"},"
      "\"granted_by\":\"33333333-4444-4555-8666-777777777777\",\"granted_by_role\":\"system\","
      "\"policy_decision_id\":\"d0d0d0d0-1111-4222-8333-444444444444\",\"policy_ruleset_id\":null,"
      "\"reason\":\"r\",\"granted_at\":\"2025-01-02T00:00:00Z\",\"expires_at\":\"2025-02-01T00:00:00Z\"}";
  // A null policy_ruleset_id is replaced by a newly generated id, so two reads of the same text
  // differ. A missing version reads as zero and missing rule ids as empty.
  auto first = test_support::read_text<ExperimentConsent>(text);
  auto second = test_support::read_text<ExperimentConsent>(text);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(first->policy_ruleset_id, second->policy_ruleset_id);
  EXPECT_EQ(first->policy_ruleset_version, 0U);
  EXPECT_TRUE(first->policy_matched_rule_ids.empty());
  EXPECT_FALSE(first->revoked_at.has_value());
  EXPECT_EQ(first->scope, ConsentScope::flag(id_of<FlagId>("0a0b0c0d-0e0f-4011-8213-141516171819")));
  // The generated id and the defaults are written out explicitly, while an unset revoked_at is
  // left out.
  const std::string written = test_support::write_text(*first);
  EXPECT_NE(written.find("\"policy_ruleset_id\":\"" + first->policy_ruleset_id.to_string() +
                         "\",\"policy_ruleset_version\":0,\"policy_matched_rule_ids\":[]"),
            std::string::npos)
      << written;
  EXPECT_EQ(written.find("revoked_at"), std::string::npos);
}

TEST(ConsentJson, RefusesBrokenRecords) {
  const std::string head =
      "{\"consent_id\":\"c0c0c0c0-1111-4222-8333-444444444444\","
      "\"experiment_id\":\"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\","
      "\"tenant_id\":\"11111111-2222-4333-8444-555555555555\","
      "\"workspace_id\":\"22222222-3333-4444-8555-666666666666\",";
  const std::string rest =
      "\"granted_by\":\"33333333-4444-4555-8666-777777777777\",\"granted_by_role\":\"system\","
      "\"policy_decision_id\":\"d0d0d0d0-1111-4222-8333-444444444444\",";
  const std::string scope = "\"scope\":{\"flag\":\"0a0b0c0d-0e0f-4011-8213-141516171819\"},";
  const std::string times = "\"granted_at\":\"2025-01-02T00:00:00Z\",\"expires_at\":\"2025-02-01T00:00:00Z\"}";
  struct Case {
    std::string text;
    std::string expected;
  };
  // Reading refuses a blank reason, an expiry not after the grant time, a missing reason and an
  // unknown scope key or role name. Unknown names are reported with the accepted names listed.
  const std::vector<Case> cases = {
      {head + scope + rest + "\"reason\":\"\\t \"," + times, std::string(kEmptyReason)},
      {head + scope + rest + "\"reason\":\"r\",\"granted_at\":\"2025-01-02T00:00:00Z\","
                             "\"expires_at\":\"2025-01-02T00:00:00Z\"}",
       std::string(kExpiryNotAfterGrant)},
      {head + scope + rest + times, "missing field `reason`"},
      {head + "\"scope\":{\"team\":\"x\"}," + rest + "\"reason\":\"r\"," + times,
       "unknown variant `team`, expected `experiment` or `flag`"},
      {head + scope + "\"granted_by\":\"33333333-4444-4555-8666-777777777777\",\"granted_by_role\":\"root\","
                      "\"policy_decision_id\":\"d0d0d0d0-1111-4222-8333-444444444444\",\"reason\":\"r\"," +
           times,
       "unknown variant `root`, expected one of `user`, `administrator`, `device`, `service`, `product`, "
       "`federation_peer`, `system`, `unknown`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = test_support::read_text<ExperimentConsent>(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, c.expected);
  }
}

TEST(HasActiveConsent, NeedsOneCoveringConsentActiveAtNow) {
  LabsRegistry registry;
  const auto experiment = id_of<ExperimentId>(kExperiment);
  const auto flag = FlagId::generate();
  EXPECT_FALSE(has_active_consent(registry, flag, experiment, at("2025-01-10T00:00:00Z")));

  ExperimentConsent other_flag = experiment_consent();
  other_flag.consent_id = ConsentId::generate();
  other_flag.scope = ConsentScope::flag(FlagId::generate());
  // This consent covers a different flag, so it does not count.
  registry.consents.emplace(other_flag.consent_id, other_flag);
  EXPECT_FALSE(has_active_consent(registry, flag, experiment, at("2025-01-10T00:00:00Z")));

  // Keeps the fixture's consent_id, distinct from other_flag's regenerated one, so both entries
  // are stored. It covers the experiment but is revoked.
  ExperimentConsent revoked = experiment_consent();
  revoked.revoked_at = at("2025-01-03T00:00:00Z");
  registry.consents.emplace(revoked.consent_id, revoked);
  EXPECT_FALSE(has_active_consent(registry, flag, experiment, at("2025-01-10T00:00:00Z")));

  ExperimentConsent scoped = experiment_consent();
  scoped.consent_id = ConsentId::generate();
  scoped.scope = ConsentScope::flag(flag);
  registry.consents.emplace(scoped.consent_id, scoped);
  // The flag-scoped consent is active up to and including its expiry. One nanosecond later, no
  // consent qualifies.
  EXPECT_TRUE(has_active_consent(registry, flag, experiment, at("2025-02-01T00:00:00Z")));
  EXPECT_FALSE(has_active_consent(registry, flag, experiment, at("2025-02-01T00:00:00.000000001Z")));
}

}  // namespace
}  // namespace zz::labs
