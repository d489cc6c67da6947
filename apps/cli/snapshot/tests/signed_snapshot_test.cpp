#include "snapshot/signed_snapshot.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/audit_record.hpp"
#include "crypto/signed_envelope.hpp"
#include "test_support/hex_bytes.hpp"
#include "labs/evaluation.hpp"
#include "labs/experiment_ops.hpp"
#include "labs/flag_ops.hpp"
#include "policy/signed_ruleset.hpp"

using zz::snapshot::SnapshotError;
using zz::snapshot::registry_of;
using zz::snapshot::verify_snapshot;
using zz::store::CliState;
using zz::store::record_audit_event;

namespace {

namespace tc = zz::contracts;
namespace ve = zz::labs;
using zz::crypto::SigningKey;
using zz::crypto::VerifyingKey;
using zz::store::CliState;
using zz::snapshot::SnapshotError;

const auto now = *tc::Timestamp::from_str("2030-01-01T00:00:00Z");
const auto tenant = *tc::TenantId::from_str("6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36");
const auto workspace = *tc::WorkspaceId::from_str("1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9");
const auto actor = *tc::IdentityId::from_str("0a1b2c3d-4e5f-4a6b-9c8d-7e6f5a4b3c2d");
const auto subject = *tc::Pseudonym::from_str("5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9");

// A state with one active flag, one recorded evaluation and two audit events.
CliState sample_state() {
  CliState state = CliState::fresh();
  auto [experiment, created] = *ve::create_experiment(state.registry, tenant, workspace, "checkout", "Checkout", actor,
                                                      ve::RiskLevel::Standard, now, std::nullopt);
  EXPECT_TRUE(zz::store::record_audit_event(state, std::move(created)).has_value());
  auto [flag, flag_created] = *ve::create_flag(state.registry, experiment.experiment_id, tenant, workspace, "ranking",
                                               "Ranking", ve::RiskLevel::Standard, std::nullopt, ve::FlagKind::Boolean,
                                               {}, ve::FlagValue::boolean(false), actor, now);
  EXPECT_TRUE(zz::store::record_audit_event(state, std::move(flag_created)).has_value());
  const ve::CohortContext context{.tenant_id = tenant,
                                  .workspace_id = workspace,
                                  .product_id = std::nullopt,
                                  .environment = ve::EnvironmentTier::Production,
                                  .region = std::nullopt,
                                  .role = zz::policy::PolicyActorType::User,
                                  .version = std::nullopt,
                                  .subject = subject};
  EXPECT_TRUE(state.registry.evaluate(flag.flag_id, context, now).has_value());
  return state;
}

class SignedSnapshotTest : public ::testing::Test {
 protected:
  const SigningKey key = SigningKey::from_bytes(
      zz_test::hex_bytes<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  const SigningKey other_key = SigningKey::from_bytes(
      zz_test::hex_bytes<32>("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"));
  const CliState state = sample_state();

  std::string published(std::uint64_t valid_for = 300) const {
    auto snapshot = zz::snapshot::publish_snapshot(state, key, now, valid_for);
    EXPECT_TRUE(snapshot.has_value());
    return snapshot->text;
  }
};

TEST_F(SignedSnapshotTest, APublishedSnapshotVerifiesAndHoldsTheRecordsAndThePosition) {
  const std::vector<VerifyingKey> keys{other_key.verifying_key(), key.verifying_key()};
  const auto verified = zz::snapshot::verify_snapshot(published(), keys, now);
  ASSERT_TRUE(verified.has_value()) << verified.error().text();
  EXPECT_EQ(verified->signer, key.verifying_key());
  EXPECT_EQ(verified->payload.experiments, state.registry.experiments);
  EXPECT_EQ(verified->payload.flags, state.registry.flags);
  EXPECT_EQ(verified->payload.consents, state.registry.consents);
  EXPECT_EQ(verified->payload.chain_sequence, 2U);
  EXPECT_EQ(verified->payload.chain_head, state.chain_head);
  EXPECT_EQ(verified->payload.published_at, now);
  EXPECT_EQ(verified->payload.expires_at, now.saturating_add_seconds(300));
  EXPECT_TRUE(zz::snapshot::registry_of(verified->payload).evaluations.empty());
}

// The seed, the audit log and the evaluation log stay in the state.
TEST_F(SignedSnapshotTest, ASnapshotHoldsNoSeedAndNoLogs) {
  const std::string text = published();
  ASSERT_FALSE(state.registry.evaluations.empty());
  for (const std::string& needle :
       {std::string("signing_key_seed"), std::string("evaluations"), std::string("audit_log"),
        std::string("context_hash"), state.registry.evaluations.front().context_hash.to_string()}) {
    SCOPED_TRACE(needle);
    EXPECT_EQ(text.find(needle), std::string::npos);
  }
  // The seed's bytes in any form a file could hold them.
  std::string seed_hex;
  for (const auto byte : state.signing_key_seed.bytes()) {
    static constexpr char digits[] = "0123456789abcdef";
    seed_hex += digits[byte >> 4];
    seed_hex += digits[byte & 0xF];
  }
  EXPECT_EQ(text.find(seed_hex), std::string::npos);
  EXPECT_EQ(text.find(std::string(reinterpret_cast<const char*>(state.signing_key_seed.bytes().data()), 32)),
            std::string::npos);
}

TEST_F(SignedSnapshotTest, RefusalsNameTheirReason) {
  const std::string good = published();
  std::string changed = good;
  const auto at = changed.find("\"ranking\"");
  ASSERT_NE(at, std::string::npos);
  changed[at + 1] = 'R';

  auto ruleset_doc = tc::json::parse(R"({"ruleset_id":"5d1f0c9e-3b7a-4e21-9c4d-8a6b2f0e1d37","product_id":"vellari",
      "version":1,"rules":[{"rule_id":"r","action":"vellari:consent.grant","effect":"deny"}]})");
  ASSERT_TRUE(ruleset_doc.has_value());
  auto ruleset = tc::json::read<zz::policy::PolicyRuleset>(*ruleset_doc);
  ASSERT_TRUE(ruleset.has_value());
  const auto signed_ruleset = zz::policy::sign_ruleset(*ruleset, key, now);
  ASSERT_TRUE(signed_ruleset.has_value());
  tc::json::Document scratch;
  const std::string ruleset_text =
      tc::json::write_pretty(tc::json::write(*signed_ruleset, scratch.GetAllocator()));

  struct Case {
    std::string name;
    std::string text;
    std::vector<VerifyingKey> keys;
    tc::Timestamp at;
    SnapshotError::Kind kind;
    std::string message;
  };
  const std::vector<Case> cases{
      {"one byte changed", changed, {key.verifying_key()}, now, SnapshotError::Kind::Signature,
       "signature verification failed under every given public key"},
      {"another key", good, {other_key.verifying_key()}, now, SnapshotError::Kind::Signature,
       "signature verification failed under every given public key"},
      {"expired", good, {key.verifying_key()}, now.saturating_add_seconds(301), SnapshotError::Kind::Expired,
       "expired at 2030-01-01T00:05:00Z"},
      {"a signed ruleset", ruleset_text, {key.verifying_key()}, now, SnapshotError::Kind::Context,
       "not a signed snapshot: validation failed: envelope associated data does not match the expected context"},
      {"not JSON", "{", {key.verifying_key()}, now, SnapshotError::Kind::Unreadable, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verified = zz::snapshot::verify_snapshot(c.text, c.keys, c.at);
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().kind(), c.kind);
    if (!c.message.empty()) {
      EXPECT_EQ(verified.error().text(), c.message);
    }
  }
  // At its expiry instant a snapshot still holds.
  EXPECT_TRUE(zz::snapshot::verify_snapshot(good, std::vector{key.verifying_key()}, now.saturating_add_seconds(300)));
}

// A snapshot is never taken for a ruleset either: its envelope fails the
// ruleset's context before any payload is read.
TEST_F(SignedSnapshotTest, ASnapshotDoesNotVerifyAsARuleset) {
  const auto document = tc::json::parse(published());
  ASSERT_TRUE(document.has_value());
  const auto envelope = tc::json::read<zz::crypto::RawSignedEnvelope>(*document);
  ASSERT_TRUE(envelope.has_value());
  const auto verified =
      zz::crypto::verify(*envelope, key.verifying_key(), now, zz::policy::policy_ruleset_aad());
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().text(),
            "validation failed: envelope associated data does not match the expected context");
}

}  // namespace
