/*
 * Turns single command-line texts into typed values, returning either the value or a CliError that
 * names the option and quotes the input. The choice parsers build their refusal prefix once and
 * hand it to parse_choice. The *_parser factories wrap a parser in a ValueParser closure that owns
 * a copy of the option name.
 */
#include "options/arg_parsers.hpp"

#include "trust/public_key.hpp"

namespace zz::options {

using support::CliError;
using support::as_cli;

using zz::contracts::quoted_form;

CliError invalid_uuid_message(std::string_view label, std::string_view text) {
  return CliError::message(std::string(label) + ": not a valid UUID: " + quoted_form(text));
}

std::expected<zz::contracts::RegionId, CliError> parse_region(std::string_view text) {
  auto region = zz::contracts::RegionId::validate(text);
  // The validator's own error is dropped; the caller sees only the label-prefixed message from
  // invalid_uuid_message.
  if (!region) return std::unexpected(invalid_uuid_message("region", text));
  return std::move(*region);
}

std::expected<zz::contracts::Slug, CliError> parse_slug(std::string_view option, std::string_view text) {
  // The option name and a colon go to as_cli as the message prefix, so the contract's own wording
  // follows the option.
  return as_cli(zz::contracts::Slug::validate(text), std::string(option) + ": ");
}

std::expected<zz::contracts::Timestamp, CliError> parse_timestamp(std::string_view option,
                                                                     std::string_view text) {
  return as_cli(zz::contracts::Timestamp::from_str(text), std::string(option) + ": ");
}

std::expected<zz::labs::RiskLevel, CliError> parse_risk(std::string_view text) {
  // Static, so the choice list is joined only on the first call and reused after that.
  static const std::string refusal = "--risk must be " + cli_choices(zz::labs::risk_levels) + ", got ";
  return parse_choice(zz::labs::risk_levels, refusal, text);
}

std::expected<zz::labs::ExperimentStatus, CliError> parse_experiment_status(std::string_view text) {
  static const std::string refusal =
      "--status must be " + cli_choices(zz::labs::experiment_statuses) + ", got ";
  return parse_choice(zz::labs::experiment_statuses, refusal, text);
}

ValueParser<zz::contracts::Slug> slug_parser(std::string_view option) {
  // The name is copied into the closure because the caller's string_view may not outlive the
  // parser.
  return [option = std::string(option)](std::string_view text) { return parse_slug(option, text); };
}

ValueParser<zz::contracts::Timestamp> timestamp_parser(std::string_view option) {
  return [option = std::string(option)](std::string_view text) { return parse_timestamp(option, text); };
}

std::expected<zz::crypto::VerifyingKey, CliError> parse_public_key(std::string_view text) {
  auto key = zz::trust::parse_verifying_key(text, zz::trust::KeyText::Exact);
  // Every key failure except a point that is not on the curve gets the fixed length-and-digits
  // message. That one case keeps its own error, prefixed with the option name.
  if (!key && key.error().kind() != zz::crypto::KeyHexError::Kind::NotACurvePoint) {
    return std::unexpected(
        CliError::message("--public-key must be 64 hexadecimal digits, got " + zz::contracts::quoted_form(text)));
  }
  return as_cli(std::move(key), "--public-key: ");
}

ValueParser<std::string> free_text() {
  // Never fails: any text, the empty one included, is taken as given.
  return [](std::string_view text) -> std::expected<std::string, CliError> { return std::string(text); };
}

}  // namespace zz::options
