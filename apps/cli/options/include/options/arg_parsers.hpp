#pragma once
// Typed parsing of option values; every failure is a ready-made message error.
// The parse_* functions of one argument are parsers an option can be declared
// with as they are (option.hpp); the *_parser functions bind a label first.

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/cli_error.hpp"
#include "contracts/enum_table.hpp"
#include "contracts/ids.hpp"
#include "contracts/quote.hpp"
#include "contracts/slug.hpp"
#include "contracts/timestamp.hpp"
#include "crypto/keys.hpp"
#include "labs/experiment.hpp"
#include "option.hpp"

namespace zz::options {

// "{label}: not a valid UUID: {quoted input}"
[[nodiscard]] support::CliError invalid_uuid_message(std::string_view label, std::string_view text);

// Parses any UUID text form as the identifier type the option needs.
template <class IdType>
[[nodiscard]] std::expected<IdType, support::CliError> parse_id(std::string_view label, std::string_view text) {
  auto uuid = zz::contracts::Uuid::parse(text);
  if (!uuid) return std::unexpected(invalid_uuid_message(label, text));
  return IdType::from_uuid(*uuid);
}

// A region slug, refused with the same wording as the identifiers (label "region").
[[nodiscard]] std::expected<zz::contracts::RegionId, support::CliError> parse_region(std::string_view text);

// A slug for `option` ("--name", "--key"): "{option}: {core error text}".
[[nodiscard]] std::expected<zz::contracts::Slug, support::CliError> parse_slug(std::string_view option,
                                                                          std::string_view text);

// An RFC 3339 instant for `option` ("--expires", "--now"): "{option}: {parser text}".
[[nodiscard]] std::expected<zz::contracts::Timestamp, support::CliError> parse_timestamp(std::string_view option,
                                                                                    std::string_view text);

// "standard", "security-relevant" or "security_relevant";
// otherwise "--risk must be standard|security-relevant, got {quoted input}".
[[nodiscard]] std::expected<zz::labs::RiskLevel, support::CliError> parse_risk(std::string_view text);

// "draft", "active", "paused", "killed", "retired";
// otherwise "--status must be draft|active|paused|killed|retired, got {quoted input}".
[[nodiscard]] std::expected<zz::labs::ExperimentStatus, support::CliError> parse_experiment_status(std::string_view text);

// One keyword of an enumeration option and the value it stands for.
template <class E>
struct Keyword {
  std::string_view text;
  E value;
};

// Exact, case-sensitive keyword lookup; any other text fails with `refusal`
// followed by the quoted input ("--kind must be boolean|percentage|variant, got ").
template <class E>
[[nodiscard]] std::expected<E, support::CliError> parse_keyword(std::initializer_list<Keyword<E>> keywords,
                                                       std::string_view refusal, std::string_view text) {
  for (const Keyword<E>& keyword : keywords)
    if (keyword.text == text) return keyword.value;
  return std::unexpected(support::CliError::message(std::string(refusal) + zz::contracts::quoted_form(text)));
}

// The value of `table` whose command-line spelling is `text`; anything else is
// refused as `refusal` followed by the text in its quoted form.
template <class E, std::size_t N>
[[nodiscard]] std::expected<E, support::CliError> parse_choice(const zz::contracts::EnumTable<E, N>& table,
                                                      std::string_view refusal, std::string_view text) {
  if (const auto value = zz::contracts::from_cli(table, text)) return *value;
  return std::unexpected(support::CliError::message(std::string(refusal) + zz::contracts::quoted_form(text)));
}

// The identifier parser under `label` ("tenant", "actor", ...).
template <class IdType>
[[nodiscard]] ValueParser<IdType> id_parser(std::string_view label) {
  return [label = std::string(label)](std::string_view text) { return parse_id<IdType>(label, text); };
}

// The slug parser for `option` ("--name", "--key").
[[nodiscard]] ValueParser<zz::contracts::Slug> slug_parser(std::string_view option);

// The timestamp parser for `option` ("--expires").
[[nodiscard]] ValueParser<zz::contracts::Timestamp> timestamp_parser(std::string_view option);

// An Ed25519 public key for --public-key: 64 hex digits and nothing around
// them, read by trust's one key parser. Failures: "--public-key
// must be 64 hexadecimal digits, got {quoted input}", or "--public-key: " and
// the key's own text for digits that are not a curve point.
[[nodiscard]] std::expected<zz::crypto::VerifyingKey, support::CliError> parse_public_key(std::string_view text);

// Free text, taken as given (descriptions, reasons, file paths).
[[nodiscard]] ValueParser<std::string> free_text();

}  // namespace zz::options
