#pragma once
// Signed rulesets: a PolicyRuleset inside a signed envelope bound to the
// ruleset-signing context, as written by the signing command and loaded
// against trusted keys.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/core_error.hpp"
#include "contracts/json.hpp"
#include "contracts/timestamp.hpp"
#include "crypto/keys.hpp"
#include "crypto/signed_envelope.hpp"
#include "policy/ruleset.hpp"

namespace zz::policy {

// A signed envelope whose payload is a ruleset written as its JSON object.
using SignedPolicyRuleset = zz::crypto::SignedEnvelope<PolicyRuleset>;

// The associated data of a signed ruleset, in this order:
// "product:vellari", "purpose:policy-ruleset".
[[nodiscard]] std::vector<std::string> policy_ruleset_aad();

// Validates `ruleset` and signs it with `key` under a fresh random key id,
// created_at = `now`, the ruleset associated data, no expiry and no previous
// hash. A structurally invalid ruleset is never signed: it fails with the
// validation core error carrying the PolicyRulesetError text ("validation
// failed: {message}"); the only other failure is canonical serialization.
[[nodiscard]] std::expected<SignedPolicyRuleset, zz::contracts::CoreError> sign_ruleset(
    PolicyRuleset ruleset, const zz::crypto::SigningKey& key, const zz::contracts::Timestamp& now);

// Opens a signed ruleset with one key: verifies the envelope against `key`,
// `now` and the ruleset associated data (format version, associated data,
// signature, expiry: the first failing check's core error), then validates the
// payload, a structural fault failing as "validation failed: {message}".
// Returns the validated ruleset. The envelope's key_id is not consulted.
[[nodiscard]] std::expected<PolicyRuleset, zz::contracts::CoreError> verify_signed_ruleset(
    const SignedPolicyRuleset& envelope, const zz::crypto::VerifyingKey& key,
    const zz::contracts::Timestamp& now);

// Parses `text` and reads it as a signed ruleset, payload included. Reading
// neither verifies nor validates. Fails with the JSON reader's message
// (syntax errors, missing or repeated envelope fields, a malformed signature,
// a payload that does not read as a ruleset).
[[nodiscard]] zz::contracts::json::Read<SignedPolicyRuleset> read_signed_ruleset(std::string_view text);

}  // namespace zz::policy
