/*
 * Keeps a map from key id to a verifying key and its status, with lookup by id.
 */
#include "policy_bundle/trust_store.hpp"

namespace zorvane_bundle {

void TrustStore::trust_key(const tandrel_contracts::KeyId& key_id, const tandrel_crypto::VerifyingKey& key,
                           tandrel_crypto::KeyStatus status) {
  // Trusting an id that is already present replaces both its key and its status.
  entries_.insert_or_assign(key_id, TrustedKey{.verifying_key = key, .status = status});
}

const TrustedKey* TrustStore::find(const tandrel_contracts::KeyId& key_id) const {
  const auto it = entries_.find(key_id);
  // nullptr means the id was never trusted.
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace zorvane_bundle
