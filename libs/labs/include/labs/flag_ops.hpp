#pragma once
// The registry operations on flags: creation, adding a targeting rule, the
// lifecycle transitions and the kill switch, each returning the audit event
// that records it.

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audit/audit_event.hpp"
#include "labs/errors.hpp"
#include "labs/flag.hpp"
#include "labs/ids.hpp"
#include "labs/registry.hpp"

namespace zz::labs {

// Registers a new draft flag under `experiment_id` and returns a copy of it with
// its "labs.flag.created" event. Checks in order: the experiment exists
// (ExperimentNotFound), is not killed or retired (ExperimentClosed), a
// security-relevant flag is not under a standard experiment
// (SecurityFlagUnderStandardExperiment), the flag's invariants (Contract).
[[nodiscard]] std::expected<std::pair<FeatureFlag, zz::audit::AuditEvent>, EngineError> create_flag(
    LabsRegistry& registry, const ExperimentId& experiment_id, const TenantId& tenant_id,
    const WorkspaceId& workspace_id, std::string flag_key, std::string description, RiskLevel risk_level,
    std::optional<GuardedCapability> guarded_capability, FlagKind kind, std::vector<std::string> variants,
    FlagValue default_value, const IdentityId& actor, Timestamp now);

// Appends `rule` to the flag's rules ("labs.flag.rule_added") if the flag with
// the longer rule list passes its invariants (else Contract, rules unchanged).
// Any status, retired included, accepts rules.
[[nodiscard]] std::expected<zz::audit::AuditEvent, EngineError> add_flag_rule(LabsRegistry& registry,
                                                                                 const FlagId& flag_id,
                                                                                 EligibilityRule rule,
                                                                                 const IdentityId& actor,
                                                                                 Timestamp now);

// Draft or disabled -> active ("labs.flag.enabled"). Checks in order: the flag
// exists, its experiment exists, is active (else ExperimentClosed) and not
// expired (ExperimentExpired); a security-relevant flag needs an active
// covering consent (ConsentInactive when only lapsed ones cover it,
// NoActiveConsent when none does); then the transition (Contract).
[[nodiscard]] std::expected<zz::audit::AuditEvent, EngineError> enable_flag(LabsRegistry& registry,
                                                                               const FlagId& flag_id,
                                                                               const IdentityId& actor, Timestamp now);
// Active -> disabled ("labs.flag.disabled").
[[nodiscard]] std::expected<zz::audit::AuditEvent, EngineError> disable_flag(LabsRegistry& registry,
                                                                                const FlagId& flag_id,
                                                                                const IdentityId& actor,
                                                                                Timestamp now);
// Draft, active or disabled -> retired ("labs.flag.retired").
[[nodiscard]] std::expected<zz::audit::AuditEvent, EngineError> retire_flag(LabsRegistry& registry,
                                                                               const FlagId& flag_id,
                                                                               const IdentityId& actor, Timestamp now);
// Engages ("labs.flag.kill_switch_triggered") or clears
// ("labs.flag.kill_switch_cleared") the kill switch whatever it was and
// whatever the status; both are security events.
[[nodiscard]] std::expected<zz::audit::AuditEvent, EngineError> trigger_kill_switch(LabsRegistry& registry,
                                                                                       const FlagId& flag_id,
                                                                                       const IdentityId& actor,
                                                                                       Timestamp now);
[[nodiscard]] std::expected<zz::audit::AuditEvent, EngineError> clear_kill_switch(LabsRegistry& registry,
                                                                                     const FlagId& flag_id,
                                                                                     const IdentityId& actor,
                                                                                     Timestamp now);
// Every operation fails with FlagNotFound for an unknown flag, and changes
// nothing when it fails.

}  // namespace zz::labs
