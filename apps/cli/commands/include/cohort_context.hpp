#pragma once
// The evaluation context of one subject, as `flag evaluate` and the evaluation
// service build it from their texts.

#include <expected>
#include <optional>
#include <string_view>

#include "cli_error.hpp"
#include "contracts/slug.hpp"
#include "labs/evaluation.hpp"

namespace zozidaruva {

// A slug whose refusal is the core error's text alone (--product, --version).
[[nodiscard]] std::expected<tandrel_contracts::Slug, CliError> parse_bare_slug(std::string_view text);

// The context of these members; product and version are kept as their slug text.
[[nodiscard]] vellari_engine::CohortContext cohort_context(
    const tandrel_contracts::TenantId& tenant, const tandrel_contracts::WorkspaceId& workspace,
    vellari_engine::EnvironmentTier environment, tandrel_policy::PolicyActorType role,
    const tandrel_contracts::Pseudonym& subject, std::optional<tandrel_contracts::RegionId> region,
    const std::optional<tandrel_contracts::Slug>& product, const std::optional<tandrel_contracts::Slug>& version);

}  // namespace zozidaruva
