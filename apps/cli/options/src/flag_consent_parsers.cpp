/*
 * Parses the option texts of flag, eligibility and consent commands: keywords, percentages, tagged
 * flag values, criteria, key=value maps and consent scopes. Tagged inputs are split by split_tag
 * and lists by comma_pieces. Each piece is handed to a narrower parser whose error comes back
 * unchanged. The keyword parsers defer to parse_choice or parse_keyword, whose refusal is the
 * given prefix followed by the quoted input.
 */
#include "options/flag_consent_parsers.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "options/arg_parsers.hpp"
#include "contracts/expected.hpp"
#include "contracts/ids.hpp"
#include "contracts/quote.hpp"
#include "contracts/slug.hpp"

namespace zz::options {

using support::CliError;
using support::as_cli;

using zz::contracts::quoted_form;
using zz::labs::EligibilityCriteria;
using zz::labs::EnvironmentTier;
using zz::labs::FlagKind;
using zz::labs::FlagValue;
using zz::labs::GuardedCapability;

namespace {

struct Tagged {
  std::string_view tag;
  std::string_view value;
};

// Splits "tag:value" at its first colon; the value keeps any further colons.
std::optional<Tagged> split_tag(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // For "variant:a:b" the tag is variant and the value a:b; for ":x" the tag is empty and the
  // value x.
  return Tagged{text.substr(0, colon), text.substr(colon + 1)};
}

// The pieces between commas, empty ones included.
std::vector<std::string_view> comma_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    // An empty text or a trailing comma yields an empty piece: "red," gives red and an empty
    // piece, which the callers then refuse.
    const auto comma = text.find(',');
    pieces.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return pieces;
    text.remove_prefix(comma + 1);
  }
}

// A comma-separated identifier list; a failing piece is shown as it stood.
template <class IdType>
std::expected<std::vector<IdType>, CliError> parse_id_list(std::string_view text) {
  std::vector<IdType> ids;
  for (std::string_view piece : comma_pieces(text)) {
    // Each piece is trimmed before parsing, but the error quotes the untrimmed piece, so " nope "
    // keeps its spaces. Ids keep their order and duplicates here.
    auto uuid = zz::contracts::Uuid::parse(trim_white_space(piece));
    if (!uuid) return std::unexpected(CliError::message("bad id " + quoted_form(piece)));
    ids.push_back(IdType::from_uuid(*uuid));
  }
  return ids;
}

std::expected<EligibilityCriteria, CliError> criteria_of(std::string_view tag, std::string_view value) {
  using zz::contracts::Pseudonym;
  // Tags match exactly and case-sensitively. Only the id lists are trimmed; the environment, role
  // and region values are passed as they stand.
  if (tag == "tenant") return EligibilityCriteria::tenant_in(ZZ_TRY(parse_id_list<zz::labs::TenantId>(value)));
  if (tag == "workspace")
    return EligibilityCriteria::workspace_in(ZZ_TRY(parse_id_list<zz::labs::WorkspaceId>(value)));
  if (tag == "environment") return EligibilityCriteria::environment_is(ZZ_TRY(parse_environment(value)));
  if (tag == "region") {
    // No option prefix is given here, so a region failure shows the validator's message alone.
    return EligibilityCriteria::region_is(ZZ_TRY(as_cli(zz::contracts::RegionId::validate(value))));
  }
  if (tag == "role") return EligibilityCriteria::role_is(ZZ_TRY(parse_actor_type(value)));
  if (tag == "allow") return EligibilityCriteria::explicit_allow(ZZ_TRY(parse_id_list<Pseudonym>(value)));
  if (tag == "deny") return EligibilityCriteria::explicit_deny(ZZ_TRY(parse_id_list<Pseudonym>(value)));
  if (tag == "percentage") return EligibilityCriteria::percentage_rollout(ZZ_TRY(parse_percentage(value)));
  return std::unexpected(CliError::message("unknown criteria tag " + quoted_form(tag)));
}

}  // namespace

std::expected<zz::labs::FlagStatus, CliError> parse_flag_status(std::string_view text) {
  static const std::string refusal = "--status must be " + cli_choices(zz::labs::flag_statuses) + ", got ";
  return parse_choice(zz::labs::flag_statuses, refusal, text);
}

std::expected<FlagKind, CliError> parse_flag_kind(std::string_view text) {
  static const std::string refusal = "--kind must be " + cli_choices(zz::labs::flag_kinds) + ", got ";
  return parse_choice(zz::labs::flag_kinds, refusal, text);
}

std::expected<GuardedCapability, CliError> parse_guarded_capability(std::string_view text) {
  static const std::string refusal =
      "--guard must be " + cli_choices(zz::labs::guarded_capabilities) + ", got ";
  return parse_choice(zz::labs::guarded_capabilities, refusal, text);
}

std::expected<EnvironmentTier, CliError> parse_environment(std::string_view text) {
  // This prefix has no ", got", so the message reads --environment: unknown tier followed by the
  // quoted text.
  return parse_choice(zz::labs::environment_tiers, "--environment: unknown tier ", text);
}

std::expected<zz::policy::PolicyActorType, CliError> parse_actor_type(std::string_view text) {
  return parse_choice(zz::policy::actor_types, "--role: unknown actor type ", text);
}

std::expected<std::uint8_t, CliError> parse_percentage(std::string_view text) {
  const auto bad = [text] { return std::unexpected(CliError::message("bad percentage " + quoted_form(text))); };
  std::string_view digits = text;
  // One plus sign is allowed and a minus never is, so "-0" and "++5" are refused.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return bad();
  unsigned number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return bad();
    // This cannot overflow unsigned: the check below keeps number at most 255 before the next
    // multiply.
    number = number * 10 + static_cast<unsigned>(c - '0');
    if (number > 255) return bad();  // leading zeros keep the number small, so this stops early
  }
  // Values past max_percentage but not past 255 get the range message; 256 and up were already
  // refused as bad.
  if (number > zz::labs::max_percentage)
    return std::unexpected(CliError::message(zz::labs::percentage_out_of_range_text(number)));
  return static_cast<std::uint8_t>(number);
}

std::expected<FlagValue, CliError> parse_flag_value(std::string_view text) {
  const auto tagged = split_tag(text);
  if (!tagged) return std::unexpected(CliError::message("value must be 'tag:value', got " + quoted_form(text)));
  if (tagged->tag == "bool") {
    if (tagged->value == "true") return FlagValue::boolean(true);
    if (tagged->value == "false") return FlagValue::boolean(false);
    return std::unexpected(CliError::message("bool value must be true|false, got " + quoted_form(tagged->value)));
  }
  if (tagged->tag == "pct") return FlagValue::percentage(ZZ_TRY(parse_percentage(tagged->value)));
  if (tagged->tag == "variant") {
    // The value passes Slug validation with no prefix, and only its text is kept in the flag
    // value.
    return FlagValue::variant(ZZ_TRY(as_cli(zz::contracts::Slug::validate(tagged->value))).as_str());
  }
  return std::unexpected(
      CliError::message("unknown value tag " + quoted_form(tagged->tag) + " (want bool|pct|variant)"));
}

std::expected<std::vector<std::string>, CliError> parse_variant_list(std::string_view text) {
  std::vector<std::string> names;
  for (std::string_view piece : comma_pieces(text)) {
    // Pieces are trimmed before validation, and the collected names then pass through variant_set.
    names.push_back(ZZ_TRY(as_cli(zz::contracts::Slug::validate(trim_white_space(piece)))).as_str());
  }
  return zz::labs::variant_set(std::move(names));
}

std::expected<EligibilityCriteria, CliError> parse_criteria(std::string_view text) {
  const auto tagged = split_tag(text);
  if (!tagged) return std::unexpected(CliError::message("criteria must be 'tag:value', got " + quoted_form(text)));
  return criteria_of(tagged->tag, tagged->value);
}

std::expected<KeyValueMap, CliError> parse_key_values(std::string_view label, std::span<const std::string> texts) {
  KeyValueMap map;
  const std::string name(label);
  for (const std::string& text : texts) {
    // The text is split at the first equals sign, so url=x=y keeps x=y as its value; the value is
    // never trimmed.
    const auto equals = text.find('=');
    if (equals == std::string::npos)
      return std::unexpected(CliError::message(name + " must be key=value, got " + quoted_form(text)));
    const std::string_view key = trim_white_space(std::string_view(text).substr(0, equals));
    if (key.empty()) return std::unexpected(CliError::message(name + ": empty key in " + quoted_form(text)));
    // Keys are compared after trimming, so a=1 and " a =2" collide. A repeated key is refused, not
    // overwritten.
    auto [at, inserted] = map.try_emplace(std::string(key), text.substr(equals + 1));
    if (!inserted) return std::unexpected(CliError::message(name + ": duplicate key " + quoted_form(key)));
  }
  return map;
}

std::expected<zz::labs::ConsentScope, CliError> parse_consent_scope(std::string_view text) {
  using zz::labs::ConsentScope;
  const auto tagged = split_tag(text);
  if (!tagged)
    return std::unexpected(
        CliError::message("scope must be 'experiment:<id>' or 'flag:<id>', got " + quoted_form(text)));
  // Tags match exactly, so Flag is unknown; parse_id labels its errors with scope.
  if (tagged->tag == "flag") return ConsentScope::flag(ZZ_TRY(parse_id<zz::labs::FlagId>("scope", tagged->value)));
  if (tagged->tag == "experiment")
    return ConsentScope::experiment(ZZ_TRY(parse_id<zz::labs::ExperimentId>("scope", tagged->value)));
  return std::unexpected(CliError::message("unknown scope tag " + quoted_form(tagged->tag)));
}

std::expected<KillSwitchState, CliError> parse_kill_switch_state(std::string_view text) {
  return parse_keyword<KillSwitchState>({{"on", KillSwitchState::Engage}, {"off", KillSwitchState::Release}},
                                        "kill-switch state must be on|off, got ", text);
}

ListParser<KeyValueMap> key_values_parser(std::string_view label) {
  // The label is copied so it outlives the caller's string_view; all occurrences of the option are
  // parsed into one map.
  return [label = std::string(label)](std::span<const std::string> texts) { return parse_key_values(label, texts); };
}

}  // namespace zz::options
