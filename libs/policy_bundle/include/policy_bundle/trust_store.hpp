#pragma once
// The bundle verifier's key table: the policy service's signing keys by key
// id, each with its lifecycle status. Built in memory for one verification;
// never stored.

#include <cstddef>
#include <map>

#include "contracts/ids.hpp"
#include "crypto/key_status.hpp"
#include "crypto/keys.hpp"

namespace zz::policy_bundle {

// One service key as published: the Ed25519 key and its status.
struct TrustedKey {
  zz::crypto::VerifyingKey verifying_key;
  zz::crypto::KeyStatus status;

  friend bool operator==(const TrustedKey&, const TrustedKey&) = default;
};

// Service keys ordered by key id.
class TrustStore {
 public:
  // Enters `key` with `status` under `key_id`; an entry already held under the
  // same id is replaced. Every status is kept; verification decides which may
  // verify.
  void trust_key(const zz::contracts::KeyId& key_id, const zz::crypto::VerifyingKey& key,
                 zz::crypto::KeyStatus status);

  // The entry under `key_id`, or nullptr when there is none.
  [[nodiscard]] const TrustedKey* find(const zz::contracts::KeyId& key_id) const;

  // The number of distinct key ids entered.
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }

 private:
  std::map<zz::contracts::KeyId, TrustedKey> entries_;
};

}  // namespace zz::policy_bundle
