#pragma once
// Typed parsing of option values; every failure is a ready-made message error.

#include <expected>
#include <string>
#include <string_view>

#include "cli_error.hpp"
#include "contracts/ids.hpp"
#include "contracts/slug.hpp"
#include "contracts/timestamp.hpp"
#include "labs/experiment.hpp"

namespace zozidaruva {

// "{label}: not a valid UUID: {quoted input}"
[[nodiscard]] CliError invalid_uuid_message(std::string_view label, std::string_view text);

// Parses any UUID text form as the identifier type the option needs.
template <class IdType>
[[nodiscard]] std::expected<IdType, CliError> parse_id(std::string_view label, std::string_view text) {
  auto uuid = tandrel_contracts::Uuid::parse(text);
  if (!uuid) return std::unexpected(invalid_uuid_message(label, text));
  return IdType::from_uuid(*uuid);
}

// A region slug, refused with the same wording as the identifiers (label "region").
[[nodiscard]] std::expected<tandrel_contracts::RegionId, CliError> parse_region(std::string_view text);

// A slug for `option` ("--name", "--key"): "{option}: {core error text}".
[[nodiscard]] std::expected<tandrel_contracts::Slug, CliError> parse_slug(std::string_view option,
                                                                          std::string_view text);

// An RFC 3339 instant for `option` ("--expires", "--now"): "{option}: {parser text}".
[[nodiscard]] std::expected<tandrel_contracts::Timestamp, CliError> parse_timestamp(std::string_view option,
                                                                                    std::string_view text);

// "standard", "security-relevant" or "security_relevant";
// otherwise "--risk must be standard|security-relevant, got {quoted input}".
[[nodiscard]] std::expected<vellari_engine::RiskLevel, CliError> parse_risk(std::string_view text);

}  // namespace zozidaruva
