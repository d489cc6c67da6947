#pragma once
// JSON names of the audit enumerations, in declaration order; shared by the
// JSON codecs and the direct canonical encoder so both spell them alike.

#include "audit/audit_event.hpp"
#include "contracts/json_enum.hpp"

namespace tandrel_audit::names {

using tandrel_contracts::EnumNames;

inline constexpr EnumNames<8> actor_type{
    "user", "administrator", "device", "service", "product", "federation_peer", "system", "unknown"};
inline constexpr EnumNames<7> result{"success", "failure", "denied", "cancelled", "expired", "partial", "unknown"};
inline constexpr EnumNames<5> severity{"info", "notice", "warning", "error", "critical"};
inline constexpr EnumNames<15> category{
    "authentication", "authorization", "configuration", "key_management", "device_management",
    "data_access",    "service_lifecycle", "network_exposure", "backup",   "restore",
    "federation",     "policy",        "security",      "privacy",        "system"};
inline constexpr EnumNames<8> retention{"ephemeral",  "operational",       "security",
                                        "compliance", "privacy_sensitive", "debug",
                                        "user_controlled", "legal_hold"};
inline constexpr EnumNames<8> redaction_reason{
    "personal_data",   "secret",          "location",            "user_content",
    "policy_required", "subject_request", "audience_restricted", "oversized"};

}  // namespace tandrel_audit::names
