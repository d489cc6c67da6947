/*
 * Builds the audit events that the labs operations return, each recorded as a successful event of
 * the vellari product.
 */
#include "labs/audit_helpers.hpp"

#include <utility>

#include "contracts/slug.hpp"

namespace zz::labs {

zz::audit::AuditEvent labs_audit_event(std::string action, std::string target_type, std::string target_id,
                                           const IdentityId& actor, zz::audit::AuditCategory category,
                                           Timestamp now) {
  // The actor is always recorded as a User with no display name, whatever role actually acted;
  // only the identity's text form is kept.
  zz::audit::Actor who{
      .actor_type = zz::audit::ActorType::User,
      .actor_id = actor.to_string(),
      .display_name_encrypted = std::nullopt,
  };
  zz::audit::Target what{.target_type = std::move(target_type), .target_id = std::move(target_id)};
  return zz::audit::AuditEvent::create(zz::contracts::vellari_product(), std::move(who), std::move(what),
                                           std::move(action), zz::audit::AuditResult::Success, category, now);
}

}  // namespace zz::labs
