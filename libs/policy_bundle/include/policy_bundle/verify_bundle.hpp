#pragma once
// Local verification of a policy bundle fetched from the policy service: the
// service is never trusted on transport alone.

#include <expected>
#include <string>
#include <vector>

#include "contracts/ids.hpp"
#include "contracts/timestamp.hpp"
#include "crypto/signed_envelope.hpp"
#include "policy/ruleset.hpp"
#include "policy_bundle/bundle_body.hpp"
#include "policy_bundle/bundle_error.hpp"
#include "policy_bundle/trust_store.hpp"

namespace zz::policy_bundle {

// A signed envelope whose payload is a PolicyBundleBody; its key_id names the
// service key that signed it. Read with json::read<SignedPolicyBundle> (a
// malformed body fails the read).
using SignedPolicyBundle = zz::crypto::SignedEnvelope<PolicyBundleBody>;

// The associated data of a policy bundle, in this order: "product:vellari",
// "purpose:policy-bundle".
[[nodiscard]] std::vector<std::string> policy_bundle_aad();

class VerifiedBundle;

// Checks, in this order, the first failure deciding:
//  1. the envelope's key_id has an entry in `trust` whose status may verify
//     (active, rotating, deprecated), else untrusted key, before any signature
//     work;
//  2. the envelope verifies under that entry's key with `now` and
//     `expected_associated_data` (pass policy_bundle_aad()), else envelope
//     failure with the core error;
//  3. the body's ruleset passes structural validation, else invalid ruleset.
// Tests, controls and rule metadata are carried unchanged and not run; the
// ruleset's product is not compared here (evaluation refuses another product).
[[nodiscard]] std::expected<VerifiedBundle, BundleError> verify_bundle(
    const SignedPolicyBundle& bundle, const TrustStore& trust, const zz::contracts::Timestamp& now,
    const std::vector<std::string>& expected_associated_data);

// A bundle that passed verify_bundle: its body as signed, its ruleset
// structurally valid, and the id of the service key that verified it. Only
// verify_bundle makes one.
class VerifiedBundle {
 public:
  [[nodiscard]] const PolicyBundleBody& body() const { return body_; }
  // The validated ruleset that decides.
  [[nodiscard]] const zz::policy::PolicyRuleset& ruleset() const { return body_.ruleset; }
  [[nodiscard]] const zz::contracts::KeyId& key_id() const { return key_id_; }

 private:
  friend std::expected<VerifiedBundle, BundleError> verify_bundle(const SignedPolicyBundle&, const TrustStore&,
                                                                  const zz::contracts::Timestamp&,
                                                                  const std::vector<std::string>&);

  VerifiedBundle(PolicyBundleBody body, zz::contracts::KeyId key_id)
      : body_(std::move(body)), key_id_(key_id) {}

  PolicyBundleBody body_;
  zz::contracts::KeyId key_id_;
};

}  // namespace zz::policy_bundle
