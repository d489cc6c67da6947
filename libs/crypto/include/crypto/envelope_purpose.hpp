#pragma once
// What a signed or sealed envelope is for. Its associated data names the
// product and the purpose, so an envelope made for one use never verifies or
// opens as another.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zz::crypto {

// Every use an envelope of this system is made for.
enum class EnvelopePurpose : std::uint8_t {
  PolicyRuleset,     // a signed ruleset file
  PolicyBundle,      // a policy bundle from the policy service
  PolicySigningKey,  // a sealed ruleset-signing key
  StateSnapshot,     // a signed snapshot of the state for evaluation replicas
};

// The purposes' texts, indexed by EnvelopePurpose.
inline constexpr std::array<std::string_view, 4> envelope_purpose_names{
    "purpose:policy-ruleset", "purpose:policy-bundle", "purpose:policy-signing-key", "purpose:state-snapshot"};

// The associated data of an envelope for `purpose`: "product:vellari", then
// the purpose's text.
[[nodiscard]] inline std::vector<std::string> envelope_associated_data(EnvelopePurpose purpose) {
  return {"product:vellari", std::string(envelope_purpose_names[static_cast<std::size_t>(purpose)])};
}

}  // namespace zz::crypto
