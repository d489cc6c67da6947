/*
 * Turns raw option text into typed values. Each parser wraps a core validator and rewrites its
 * failure as a CliError message that names the option or label, so callers can pass the error
 * straight back with ZZ_TRY.
 */
#include "arg_parsers.hpp"

#include "contracts/quote.hpp"

namespace zozidaruva {

using tandrel_contracts::quoted_form;

CliError invalid_uuid_message(std::string_view label, std::string_view text) {
  return CliError::message(std::string(label) + ": not a valid UUID: " + quoted_form(text));
}

std::expected<tandrel_contracts::RegionId, CliError> parse_region(std::string_view text) {
  auto region = tandrel_contracts::RegionId::validate(text);
  // A bad region uses the identifier wording with the label "region". For example, "x" fails as
  // "region: not a valid UUID: " followed by the quoted input.
  if (!region) return std::unexpected(invalid_uuid_message("region", text));
  return std::move(*region);
}

std::expected<tandrel_contracts::Slug, CliError> parse_slug(std::string_view option, std::string_view text) {
  auto slug = tandrel_contracts::Slug::validate(text);
  // The core slug error text is kept word for word behind the option name, as in "--name: "
  // followed by that text.
  if (!slug) return std::unexpected(CliError::message(std::string(option) + ": " + slug.error().text()));
  return std::move(*slug);
}

std::expected<tandrel_contracts::Timestamp, CliError> parse_timestamp(std::string_view option,
                                                                     std::string_view text) {
  auto instant = tandrel_contracts::Timestamp::from_str(text);
  if (!instant) return std::unexpected(CliError::message(std::string(option) + ": " + instant.error().text()));
  return *instant;
}

std::expected<vellari_engine::RiskLevel, CliError> parse_risk(std::string_view text) {
  if (text == "standard") return vellari_engine::RiskLevel::Standard;
  // The hyphen and underscore spellings map to the same level. Any other text is refused,
  // including a different letter case such as "Standard".
  if (text == "security-relevant" || text == "security_relevant") return vellari_engine::RiskLevel::SecurityRelevant;
  return std::unexpected(CliError::message("--risk must be standard|security-relevant, got " + quoted_form(text)));
}

}  // namespace zozidaruva
