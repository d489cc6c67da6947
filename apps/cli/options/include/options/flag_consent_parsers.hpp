#pragma once
// Parsers of the option values of the `flag` and `consent` commands: flag
// kinds, guarded capabilities, environments, actor types, flag values,
// percentages, variant lists, targeting criteria, key=value lists, consent
// scopes and the kill-switch state. Each yields its typed value or a message
// error naming the offending input in its quoted form; keywords are compared
// exactly. They plug into OptionSet as they are (the *_parser functions bind
// a label first).

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/cli_error.hpp"
#include "contracts/utf8.hpp"
#include "labs/consent.hpp"
#include "labs/flag.hpp"
#include "option.hpp"
#include "policy/decision.hpp"

namespace zz::options {

// Text keys to text values, ordered by key (the facts and context of a consent grant).
using KeyValueMap = std::map<std::string, std::string>;

// Whether `flag kill-switch` engages or releases the switch.
enum class KillSwitchState : std::uint8_t { Engage, Release };

// "boolean", "percentage", "variant";
// otherwise "--kind must be boolean|percentage|variant, got {quoted}".
[[nodiscard]] std::expected<zz::labs::FlagKind, support::CliError> parse_flag_kind(std::string_view text);

// "draft", "active", "disabled", "retired";
// otherwise "--status must be draft|active|disabled|retired, got {quoted}".
[[nodiscard]] std::expected<zz::labs::FlagStatus, support::CliError> parse_flag_status(std::string_view text);

// "encryption", "authentication", "audit-chain" or "audit_chain";
// otherwise "--guard must be encryption|authentication|audit-chain, got {quoted}".
[[nodiscard]] std::expected<zz::labs::GuardedCapability, support::CliError> parse_guarded_capability(
    std::string_view text);

// "production", "staging", "development", "preview";
// otherwise "--environment: unknown tier {quoted}".
[[nodiscard]] std::expected<zz::labs::EnvironmentTier, support::CliError> parse_environment(std::string_view text);

// "user", "administrator", "device", "service", "product", "federation-peer"
// or "federation_peer", "system", "unknown";
// otherwise "--role: unknown actor type {quoted}" (whatever supplied the text).
[[nodiscard]] std::expected<zz::policy::PolicyActorType, support::CliError> parse_actor_type(std::string_view text);

// An unsigned decimal of at most 8 bits (optional "+", digits, leading zeros
// allowed) no greater than 100. "bad percentage {quoted}" for anything that
// is not such a number or exceeds 255; "percentage {n} out of range 0..=100"
// for 101 to 255.
[[nodiscard]] std::expected<std::uint8_t, support::CliError> parse_percentage(std::string_view text);

// "bool:true|false", "pct:{percentage}" or "variant:{slug}", split at the
// first colon. Failures: "value must be 'tag:value', got {quoted}";
// "bool value must be true|false, got {quoted value}"; the percentage
// messages; the slug's core error text alone; "unknown value tag {quoted tag}
// (want bool|pct|variant)".
[[nodiscard]] std::expected<zz::labs::FlagValue, support::CliError> parse_flag_value(std::string_view text);

// Comma-separated slugs (empty pieces kept, each trimmed of white space) as a
// set in ascending byte order; the first failing piece gives its core error
// text alone.
[[nodiscard]] std::expected<std::vector<std::string>, support::CliError> parse_variant_list(std::string_view text);

// "tag:value" with tag tenant, workspace, allow, deny (comma-separated
// identifier sets), environment, region, role or percentage. Failures:
// "criteria must be 'tag:value', got {quoted}"; "unknown criteria tag
// {quoted tag}"; "bad id {quoted piece as given}"; the region's core error
// text alone; the environment, actor type and percentage messages.
[[nodiscard]] std::expected<zz::labs::EligibilityCriteria, support::CliError> parse_criteria(std::string_view text);

// Every "key=value" occurrence of the option `label` ("--fact", "--context")
// as one map; keys trimmed of white space, values as given. Failures:
// "{label} must be key=value, got {quoted}"; "{label}: empty key in {quoted}";
// "{label}: duplicate key {quoted key}". No occurrence gives an empty map.
[[nodiscard]] std::expected<KeyValueMap, support::CliError> parse_key_values(std::string_view label,
                                                                  std::span<const std::string> texts);

// "experiment:{uuid}" or "flag:{uuid}". Failures: "scope must be
// 'experiment:<id>' or 'flag:<id>', got {quoted}"; the identifier message
// under the label "scope"; "unknown scope tag {quoted tag}".
[[nodiscard]] std::expected<zz::labs::ConsentScope, support::CliError> parse_consent_scope(std::string_view text);

// "on" (engage) or "off" (release);
// otherwise "kill-switch state must be on|off, got {quoted}".
[[nodiscard]] std::expected<KillSwitchState, support::CliError> parse_kill_switch_state(std::string_view text);

// The key=value list parser of the repeatable option `label`.
[[nodiscard]] ListParser<KeyValueMap> key_values_parser(std::string_view label);

// `text` without leading and trailing Unicode white space.
using zz::contracts::trim_white_space;

}  // namespace zz::options
