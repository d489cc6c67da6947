#include "labs/audit_helpers.hpp"

#include <utility>

#include "contracts/slug.hpp"

namespace vellari_engine {

tandrel_audit::AuditEvent labs_audit_event(std::string action, std::string target_type, std::string target_id,
                                           const IdentityId& actor, tandrel_audit::AuditCategory category,
                                           Timestamp now) {
  tandrel_audit::Actor who{
      .actor_type = tandrel_audit::ActorType::User,
      .actor_id = actor.to_string(),
      .display_name_encrypted = std::nullopt,
  };
  tandrel_audit::Target what{.target_type = std::move(target_type), .target_id = std::move(target_id)};
  return tandrel_audit::AuditEvent::create(tandrel_contracts::vellari_product(), std::move(who), std::move(what),
                                           std::move(action), tandrel_audit::AuditResult::Success, category, now);
}

}  // namespace vellari_engine
