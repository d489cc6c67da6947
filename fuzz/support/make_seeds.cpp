// Writes the signed and sealed seeds of the corpora: documents signed with the
// fuzz key (corpus_signing_key), so mutations start from inputs that verify.
// Usage: fuzz_make_seeds <corpus directory>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "contracts/owned_json.hpp"
#include "crypto/signed_envelope.hpp"
#include "fuzz_support/fuzz_support.hpp"
#include "labs/consent_policy.hpp"
#include "policy/signed_ruleset.hpp"
#include "policy_bundle/verify_bundle.hpp"
#include "net/policy_service.hpp"
#include "trust/sealed_key.hpp"
#include "snapshot/signed_snapshot.hpp"
#include "store/audit_record.hpp"
#include "labs/experiment_ops.hpp"
#include "trust/trust_store.hpp"

namespace {

namespace json = zz::contracts::json;
namespace fs = std::filesystem;

// Unwraps a result, or prints what failed with the error's text and exits with status 1, so no
// seed is written from a failed signing step.
template <class T>
T or_die(std::expected<T, zz::contracts::CoreError> value, const char* what) {
  if (!value) {
    std::fprintf(stderr, "%s: %s\n", what, value.error().text().c_str());
    std::exit(1);
  }
  return std::move(*value);
}

// Writes one seed to root/target/name, creating the target's directory first. Each target name is
// the corpus directory of the fuzz target that reads it. Binary mode keeps the text byte for byte.
void put(const fs::path& root, const std::string& target, const std::string& name, const std::string& text) {
  fs::create_directories(root / target);
  std::ofstream(root / target / name, std::ios::binary) << text;
}

// A decision request in wire JSON, embedded as the input of the bundle's single test. The adjacent
// raw string pieces join at compile time.
constexpr std::string_view kInput =
    R"({"tenant_id":"11111111-2222-4333-8444-555555555555","workspace_id":"22222222-3333-4444-8555-666666666666",)"
    R"("product_id":"vellari","resource_type":"experiment","resource_id":"e1","actor_type":"administrator",)"
    R"("actor_id":"a1","action":"vellari:consent.grant","facts":{"change_ticket":"CT-1"},"context":{},)"
    R"("requested_at":"2030-01-01T00:00:00Z","schema_version":1})";

// The ruleset arrives as JSON text and is spliced in unquoted, so it becomes an object member of
// the body. The caller then reads the whole text as a PolicyBundleBody, so the body's own reader
// decides whether the text is accepted.
std::string bundle_body_text(const std::string& ruleset) {
  return R"({"bundle_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","tenant_id":"11111111-2222-4333-8444-555555555555",)"
         R"("workspace_id":"22222222-3333-4444-8555-666666666666","pack_name":"baseline","ruleset":)" +
         ruleset +
         R"(,"rule_meta":{"r0":{"control_id":"AU-2","description":"audit","remediation":"enable it"}},)"
         R"("controls":[{"control_code":"AC-1","category":"access","title":"Access control"}],)"
         R"("tests":[{"name":"grants with ticket","input":)" +
         std::string(kInput) +
         R"(,"action":"vellari:consent.grant","expected_decision":"allow","expect_rule":"r1"}],)"
         R"("created_at":"2030-01-01T00:00:00Z","publisher":"policy-team","previous_version":"3"})";
}

}  // namespace

// Exits with 2 on wrong usage and with 1 when any step fails. Every seed uses the same key and
// instant the targets verify with, so unmutated seeds pass the signature and time checks.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds <corpus directory>\n");
    return 2;
  }
  const fs::path root(argv[1]);
  const auto& key = zz_fuzz::corpus_signing_key();
  const auto& now = zz_fuzz::corpus_now();

  // The ruleset is written both plain and signed, feeding the ruleset and signed_ruleset corpora.
  auto ruleset = zz::labs::default_consent_ruleset();
  if (!ruleset) return 1;
  put(root, "ruleset", "seed-default", zz_fuzz::written(*ruleset));
  auto signed_ruleset = or_die(zz::policy::sign_ruleset(*ruleset, key, now), "sign ruleset");
  put(root, "signed_ruleset", "seed-default-signed", zz_fuzz::written(signed_ruleset));

  json::Document scratch;
  // The ruleset is written in compact form with sorted keys before it is spliced into the bundle
  // body.
  std::string ruleset_json = json::write_compact_sorted(json::write(*ruleset, scratch.GetAllocator()));
  auto body = zz_fuzz::read_text<zz::policy_bundle::PolicyBundleBody>(bundle_body_text(ruleset_json));
  if (!body) return 1;
  // Signed with the corpus key id and the policy-bundle associated data, so verifying the bundle
  // needs that same associated data.
  auto bundle = or_die(zz::crypto::sign(*body, key, zz_fuzz::corpus_key_id(), now,
                                            zz::net::policy_bundle_associated_data()),
                       "sign bundle");
  const std::string bundle_text = zz_fuzz::written(bundle);
  put(root, "policy_bundle", "seed-bundle", bundle_text);
  // The response seed wraps the same signed bundle, parsed again from its written text, so both
  // policy_bundle seeds carry identical signature bytes.
  auto bundle_document = json::parse(bundle_text);
  zz::net::SuccessEnvelope<zz::net::RulesetResponseWire> response{
      {"baseline", 3, json::OwnedJson(std::move(*bundle_document))}};
  put(root, "policy_bundle", "seed-response", zz_fuzz::written(response));

  // A second, different key, listed as revoked, so the trust-key list seed holds both an active
  // and a revoked entry.
  const auto other = zz::crypto::SigningKey::from_bytes({9, 9, 9});
  zz::net::SuccessEnvelope<std::vector<zz::net::TrustKeyEntryWire>> keys{
      {{zz_fuzz::corpus_key_id(), key.verifying_key().to_hex(), zz::crypto::KeyStatus::Active},
       {*zz::contracts::KeyId::from_str("11111111-2222-4333-8444-555555555555"), other.verifying_key().to_hex(),
        zz::crypto::KeyStatus::Revoked}}};
  put(root, "service_trust_keys", "seed-list", zz_fuzz::written(keys));

  zz::trust::TrustStore store;
  // The store holds both keys and is rendered as the file the trust_store target loads; if either
  // add fails, the program exits with 1.
  if (!store.add(key.verifying_key().to_hex()) || !store.add(other.verifying_key().to_hex())) return 1;
  put(root, "trust_store", "seed-two-keys", store.render());

  // Sealed under a fixed passphrase. The sealed_key target only reads and rewrites the file and
  // never opens it.
  auto sealed = zz::trust::make_sealed_signing_key(key, "correct horse", now);
  if (!sealed) return 1;
  put(root, "sealed_key", "seed-generated", zz::trust::sealed_signing_key_text(*sealed));

  zz::store::CliState state = zz::store::CliState::fresh();
  // A fresh state gets one experiment whose window ends 86400 seconds, one day, after now.
  auto created = zz::labs::create_experiment(
      state.registry, *zz::contracts::TenantId::from_str("11111111-2222-4333-8444-555555555555"),
      *zz::contracts::WorkspaceId::from_str("22222222-3333-4444-8555-666666666666"), "checkout", "Checkout",
      *zz::contracts::IdentityId::from_str("33333333-4444-4555-8666-777777777777"),
      zz::labs::RiskLevel::SecurityRelevant, now, now.saturating_add_seconds(86400));
  // The experiment's audit event must be recorded before publishing, so the snapshot covers a
  // state holding both.
  if (!created || !zz::store::record_audit_event(state, std::move(created->second))) return 1;
  auto snapshot = zz::snapshot::publish_snapshot(state, key, now, 300);
  if (!snapshot) return 1;
  // The snapshot's text is the signed envelope that the signed_snapshot target verifies.
  put(root, "signed_snapshot", "seed-one-experiment", snapshot->text);
  return 0;
}
