#include "labs/consent.hpp"

#include <utility>

#include "contracts/json_enum.hpp"
#include "single_member.hpp"

namespace vellari_engine {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// True when `text` holds nothing but Unicode white space. Stored text is valid
// UTF-8 (the reader checks it), so decoding needs no error handling beyond
// treating a malformed byte as a non-space character.
bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (lead >= 0x80 && lead < 0xC0) return false;
    if (i + length > text.size()) return false;
    char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (!is_white_space(c)) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::expected<void, ContractError> validate_consent(const ExperimentConsent& consent) {
  if (is_blank(consent.reason)) return std::unexpected(ContractError::empty_consent_reason());
  if (!consent.expires_at.is_after(consent.granted_at)) {
    return std::unexpected(ContractError::consent_expiry_not_after_grant());
  }
  return {};
}

std::expected<ExperimentConsent, ContractError> ExperimentConsent::create(
    ExperimentId experiment_id, TenantId tenant_id, WorkspaceId workspace_id, ConsentScope scope,
    IdentityId granted_by, PolicyActorType granted_by_role, Uuid policy_decision_id, PolicyId policy_ruleset_id,
    std::uint64_t policy_ruleset_version, std::vector<std::string> policy_matched_rule_ids, std::string reason,
    Timestamp granted_at, Timestamp expires_at) {
  ExperimentConsent consent{
      .consent_id = ConsentId::generate(),
      .experiment_id = experiment_id,
      .tenant_id = tenant_id,
      .workspace_id = workspace_id,
      .scope = scope,
      .granted_by = granted_by,
      .granted_by_role = granted_by_role,
      .policy_decision_id = policy_decision_id,
      .policy_ruleset_id = policy_ruleset_id,
      .policy_ruleset_version = policy_ruleset_version,
      .policy_matched_rule_ids = std::move(policy_matched_rule_ids),
      .reason = std::move(reason),
      .granted_at = granted_at,
      .expires_at = expires_at,
      .revoked_at = std::nullopt,
  };
  ZZ_TRY(validate_consent(consent));
  return consent;
}

bool ExperimentConsent::is_active(Timestamp now) const { return !revoked_at && !now.is_after(expires_at); }

bool ExperimentConsent::covers(const FlagId& flag, const ExperimentId& experiment) const {
  if (const FlagId* scoped = scope.flag_id()) return *scoped == flag;
  return *scope.experiment_id() == experiment;
}

}  // namespace vellari_engine

namespace tandrel_contracts::json {

using vellari_engine::ConsentScope;
using vellari_engine::ExperimentConsent;

namespace {

constexpr EnumNames<2> scope_forms{"experiment", "flag"};

}  // namespace

Read<ConsentScope> Codec<ConsentScope>::read(const Value& v) {
  const auto tagged = ZZ_TRY(vellari_engine::detail::single_member(v, scope_forms));
  if (tagged.form == 0) return ConsentScope::experiment(ZZ_TRY(Codec<vellari_engine::ExperimentId>::read(*tagged.value)));
  return ConsentScope::flag(ZZ_TRY(Codec<vellari_engine::FlagId>::read(*tagged.value)));
}

Value Codec<ConsentScope>::write(const ConsentScope& scope, Allocator& alloc) {
  Value object(rapidjson::kObjectType);
  if (const auto* experiment = scope.experiment_id()) {
    object.AddMember("experiment", Codec<vellari_engine::ExperimentId>::write(*experiment, alloc), alloc);
  } else {
    object.AddMember("flag", Codec<vellari_engine::FlagId>::write(*scope.flag_id(), alloc), alloc);
  }
  return object;
}

Read<ExperimentConsent> Codec<ExperimentConsent>::read(const Value& v) {
  const auto object = ZZ_TRY(ObjectReader::open(
      v, "struct ExperimentConsent",
      {"consent_id", "experiment_id", "tenant_id", "workspace_id", "scope", "granted_by", "granted_by_role",
       "policy_decision_id", "policy_ruleset_id", "policy_ruleset_version", "policy_matched_rule_ids", "reason",
       "granted_at", "expires_at", "revoked_at"}));
  // Members go through locals: an early return from inside an aggregate
  // initializer would skip destroying the members already built.
  auto consent_id = ZZ_TRY(object.required<vellari_engine::ConsentId>("consent_id"));
  auto experiment_id = ZZ_TRY(object.required<vellari_engine::ExperimentId>("experiment_id"));
  auto tenant_id = ZZ_TRY(object.required<TenantId>("tenant_id"));
  auto workspace_id = ZZ_TRY(object.required<WorkspaceId>("workspace_id"));
  auto scope = ZZ_TRY(object.required<ConsentScope>("scope"));
  auto granted_by = ZZ_TRY(object.required<IdentityId>("granted_by"));
  auto granted_by_role = ZZ_TRY(object.required<tandrel_policy::PolicyActorType>("granted_by_role"));
  auto policy_decision_id = ZZ_TRY(object.required<Uuid>("policy_decision_id"));
  auto policy_ruleset_id = ZZ_TRY(object.optional<PolicyId>("policy_ruleset_id"));
  auto policy_ruleset_version = ZZ_TRY(object.defaulted<std::uint64_t>("policy_ruleset_version", 0));
  auto policy_matched_rule_ids = ZZ_TRY(object.defaulted<std::vector<std::string>>("policy_matched_rule_ids", {}));
  auto reason = ZZ_TRY(object.required<std::string>("reason"));
  auto granted_at = ZZ_TRY(object.required<Timestamp>("granted_at"));
  auto expires_at = ZZ_TRY(object.required<Timestamp>("expires_at"));
  auto revoked_at = ZZ_TRY(object.optional<Timestamp>("revoked_at"));
  ExperimentConsent consent{
      .consent_id = consent_id,
      .experiment_id = experiment_id,
      .tenant_id = tenant_id,
      .workspace_id = workspace_id,
      .scope = scope,
      .granted_by = granted_by,
      .granted_by_role = granted_by_role,
      .policy_decision_id = policy_decision_id,
      // Records written before the ruleset was kept get an identity of their
      // own, which the next save makes permanent.
      .policy_ruleset_id = policy_ruleset_id ? *policy_ruleset_id : PolicyId::generate(),
      .policy_ruleset_version = policy_ruleset_version,
      .policy_matched_rule_ids = std::move(policy_matched_rule_ids),
      .reason = std::move(reason),
      .granted_at = granted_at,
      .expires_at = expires_at,
      .revoked_at = revoked_at,
  };
  auto valid = vellari_engine::validate_consent(consent);
  if (!valid) return std::unexpected(JsonError(valid.error().text()));
  return consent;
}

Value Codec<ExperimentConsent>::write(const ExperimentConsent& consent, Allocator& alloc) {
  return ObjectBuilder(alloc)
      .field("consent_id", consent.consent_id)
      .field("experiment_id", consent.experiment_id)
      .field("tenant_id", consent.tenant_id)
      .field("workspace_id", consent.workspace_id)
      .field("scope", consent.scope)
      .field("granted_by", consent.granted_by)
      .field("granted_by_role", consent.granted_by_role)
      .field("policy_decision_id", consent.policy_decision_id)
      .field("policy_ruleset_id", consent.policy_ruleset_id)
      .field("policy_ruleset_version", consent.policy_ruleset_version)
      .field("policy_matched_rule_ids", consent.policy_matched_rule_ids)
      .field("reason", consent.reason)
      .field("granted_at", consent.granted_at)
      .field("expires_at", consent.expires_at)
      .optional("revoked_at", consent.revoked_at)
      .build();
}

}  // namespace tandrel_contracts::json
