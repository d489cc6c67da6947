/*
 * Checks, creates and queries experiment consents, and reads and writes them as JSON.
 * validate_consent holds the two record rules, and both create and the JSON reader enforce them,
 * so a consent that breaks them is never built or loaded. One field table drives reading, writing
 * and streaming, so field names and defaults stay the same in all three. A scope is written as an
 * object with one member, "experiment" or "flag", whose value is the id.
 */
#include "labs/consent.hpp"

#include <utility>

#include "contracts/json_enum.hpp"
#include "contracts/json_record.hpp"
#include "contracts/utf8.hpp"
#include "single_member.hpp"

namespace zz::labs {

// The reason is checked first, so a consent that breaks both rules reports the empty reason.
// Expiry must be strictly after the grant: granted_at 100 and expires_at 100 fails.
std::expected<void, ContractError> validate_consent(const ExperimentConsent& consent) {
  if (zz::contracts::is_blank(consent.reason)) return std::unexpected(ContractError::empty_consent_reason());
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
  // Each call generates a new consent id, and a new consent always starts unrevoked.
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
  // On a failed check the generated consent is dropped and the ContractError is returned.
  ZZ_TRY(validate_consent(consent));
  return consent;
}

// Expiry is inclusive: with expires_at 100 the consent is active at now 100 but not at 101. A
// revoked consent is never active, whatever the time.
bool ExperimentConsent::is_active(Timestamp now) const { return !revoked_at && !now.is_after(expires_at); }

// A flag-scoped consent covers only its own flag and ignores the experiment argument. Otherwise
// the scope holds an experiment id, and the consent covers every flag under that experiment.
bool ExperimentConsent::covers(const FlagId& flag, const ExperimentId& experiment) const {
  if (const FlagId* scoped = scope.flag_id()) return *scoped == flag;
  return *scope.experiment_id() == experiment;
}

}  // namespace zz::labs

namespace zz::labs {
namespace {

namespace json = zz::contracts::json;

// Records written before the ruleset was kept get an identity of their own,
// which the next save makes permanent.
PolicyId fresh_ruleset_id() { return PolicyId::generate(); }

// When policy_ruleset_id is missing, a fresh id is filled in on each read. A missing version or
// rule list falls back to its default, and revoked_at may be absent.
constexpr auto consent_fields = json::record_fields<ExperimentConsent>(
    "struct ExperimentConsent", "ExperimentConsent",  //
    json::required("consent_id", &ExperimentConsent::consent_id),
    json::required("experiment_id", &ExperimentConsent::experiment_id),
    json::required("tenant_id", &ExperimentConsent::tenant_id),
    json::required("workspace_id", &ExperimentConsent::workspace_id),
    json::required("scope", &ExperimentConsent::scope),  //
    json::required("granted_by", &ExperimentConsent::granted_by),
    json::required("granted_by_role", &ExperimentConsent::granted_by_role),
    json::required("policy_decision_id", &ExperimentConsent::policy_decision_id),
    json::filled("policy_ruleset_id", &ExperimentConsent::policy_ruleset_id, fresh_ruleset_id),
    json::defaulted("policy_ruleset_version", &ExperimentConsent::policy_ruleset_version),
    json::defaulted("policy_matched_rule_ids", &ExperimentConsent::policy_matched_rule_ids),
    json::required("reason", &ExperimentConsent::reason),
    json::required("granted_at", &ExperimentConsent::granted_at),
    json::required("expires_at", &ExperimentConsent::expires_at),
    json::optional("revoked_at", &ExperimentConsent::revoked_at));

}  // namespace
}  // namespace zz::labs

namespace zz::contracts::json {

using zz::labs::ConsentScope;
using zz::labs::ExperimentConsent;

namespace {

// The index is the form that read tests: 0 is an experiment id and 1 is a flag id.
constexpr EnumNames<2> scope_forms{"experiment", "flag"};

}  // namespace

// The scope must be a single member named by one of scope_forms, and its value is read as the id
// of that kind.
Read<ConsentScope> Codec<ConsentScope>::read(const Value& v) {
  const auto tagged = ZZ_TRY(zz::labs::detail::single_member(v, scope_forms));
  if (tagged.form == 0) return ConsentScope::experiment(ZZ_TRY(Codec<zz::labs::ExperimentId>::read(*tagged.value)));
  return ConsentScope::flag(ZZ_TRY(Codec<zz::labs::FlagId>::read(*tagged.value)));
}

// Writes the member that read expects, so a written scope reads back as the same scope.
Value Codec<ConsentScope>::write(const ConsentScope& scope, Allocator& alloc) {
  Value object(rapidjson::kObjectType);
  if (const auto* experiment = scope.experiment_id()) {
    object.AddMember("experiment", Codec<zz::labs::ExperimentId>::write(*experiment, alloc), alloc);
  } else {
    object.AddMember("flag", Codec<zz::labs::FlagId>::write(*scope.flag_id(), alloc), alloc);
  }
  return object;
}

// The record rules are applied again after the fields are read, so a stored consent with a blank
// reason or an expiry not after its grant fails with the contract's text.
Read<ExperimentConsent> Codec<ExperimentConsent>::read(const Value& v) {
  auto consent = ZZ_TRY(read_record(v, zz::labs::consent_fields));
  auto valid = zz::labs::validate_consent(consent);
  if (!valid) return std::unexpected(JsonError(valid.error().text()));
  return consent;
}

// Writes through the same field table as read, so names and field order match.
Value Codec<ExperimentConsent>::write(const ExperimentConsent& consent, Allocator& alloc) {
  return write_record(consent, zz::labs::consent_fields, alloc);
}

void Codec<ExperimentConsent>::emit(const ExperimentConsent& consent, Emitter& out) {
  emit_record(consent, zz::labs::consent_fields, out);
}

}  // namespace zz::contracts::json
