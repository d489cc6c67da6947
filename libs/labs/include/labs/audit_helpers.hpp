#pragma once
// The audit events that labs registry operations return.

#include <string>

#include "audit/audit_event.hpp"
#include "labs/ids.hpp"

namespace zz::labs {

// A successful labs action by a user principal on one record: product vellari,
// actor type user with the principal's id text and no display name, target
// `target_type` with `target_id`, occurred at `now`.
[[nodiscard]] zz::audit::AuditEvent labs_audit_event(std::string action, std::string target_type,
                                                         std::string target_id, const IdentityId& actor,
                                                         zz::audit::AuditCategory category, Timestamp now);

}  // namespace zz::labs
