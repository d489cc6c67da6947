/*
 * Keeps one verifying key and status per key id; a later trust_key call for the same id replaces
 * the earlier entry, and find returns null for an unknown id.
 */
#include "policy_bundle/trust_store.hpp"

namespace zz::policy_bundle {

void TrustStore::trust_key(const zz::contracts::KeyId& key_id, const zz::crypto::VerifyingKey& key,
                           zz::crypto::KeyStatus status) {
  entries_.insert_or_assign(key_id, TrustedKey{.verifying_key = key, .status = status});
}

const TrustedKey* TrustStore::find(const zz::contracts::KeyId& key_id) const {
  const auto it = entries_.find(key_id);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace zz::policy_bundle
