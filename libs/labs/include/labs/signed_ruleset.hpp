#pragma once
// Loading a signed ruleset file against the keys of the local trust store.

#include <expected>
#include <string_view>
#include <vector>

#include "contracts/timestamp.hpp"
#include "crypto/keys.hpp"
#include "labs/errors.hpp"
#include "policy/ruleset.hpp"

namespace zz::labs {

// Loads `document` as a signed ruleset and returns its validated ruleset of
// the product "vellari". Steps, the first failure deciding:
//  1. the text must read as a signed ruleset, else RulesetNotParsable with the
//     JSON reader's message (before any key is looked at);
//  2. with no trusted key, RulesetUntrusted with "no trusted keys configured —
//     nothing could ever verify";
//  3. the keys are tried in the given (trust-store) order; the first that opens
//     the document (signature, associated data, expiry, then structural
//     validation) wins and the rest are not tried; the envelope's key_id is
//     not consulted;
//  4. when every key fails, RulesetUntrusted with the last key's core error
//     text;
//  5. a ruleset of another product is RulesetProductMismatch.
[[nodiscard]] std::expected<zz::policy::PolicyRuleset, EngineError> ruleset_from_signed_json(
    std::string_view document, const std::vector<zz::crypto::VerifyingKey>& trusted_keys,
    const zz::contracts::Timestamp& now);

}  // namespace zz::labs
